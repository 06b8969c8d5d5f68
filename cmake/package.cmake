# package_zip: the operator's package in build/package/: the folder
# Smpl_Kelvane/ (the executable, a sample usbubp.ini with notes, the three image
# folders (empty), the operator's guide, a batch file for a line that flashes
# boards one after another, one that opens the station window, a sample
# shift report, the
# third-party notices and the bill of
# materials), Smpl_Kelvane-<version>.zip of it and SHA256SUMS. The device
# library is the maker's and is never packed; neither is our simulator.
# scripts/release.sh makes the same from a fresh build, signed when it can be.
set(KV_PKG_ROOT ${CMAKE_BINARY_DIR}/package)
set(KV_PKG_ZIP ${KV_PKG_ROOT}/Smpl_Kelvane-${PROJECT_VERSION}.zip)
set(KV_PKG_FILES ${CMAKE_BINARY_DIR}/package-files)

# Windows line ends, so the oldest Notepad shows the texts as lines.
configure_file(${CMAKE_SOURCE_DIR}/docs/usbubp.ini ${KV_PKG_FILES}/usbubp.ini @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/docs/operator-guide.txt ${KV_PKG_FILES}/operator-guide.txt @ONLY NEWLINE_STYLE CRLF)
# cmd.exe reads a batch file with bare LF line ends wrongly around labels.
configure_file(${CMAKE_SOURCE_DIR}/docs/flash-line.cmd ${KV_PKG_FILES}/flash-line.cmd @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/docs/station.cmd ${KV_PKG_FILES}/station.cmd @ONLY NEWLINE_STYLE CRLF)
# A shift report made from the tests' fixture journals, as the guide shows it.
configure_file(${CMAKE_SOURCE_DIR}/docs/sample-report.html ${KV_PKG_FILES}/sample-report.html COPYONLY)

# The programs that build the product, for the bill of materials.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/build-tools.txt
  CONTENT "${CMAKE_CXX_COMPILER}\n${CMAKE_C_COMPILER}\n${CMAKE_RC_COMPILER}\n${CMAKE_LINKER}\n")

file(GLOB KV_PKG_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/release/*.py)
# Debian's own Python: its zlib is the one that compresses the ZIP.
add_custom_command(OUTPUT ${KV_PKG_ZIP} ${KV_PKG_ROOT}/SHA256SUMS
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/release/package.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --out ${KV_PKG_ROOT}
  DEPENDS Smpl_Kelvane ${KV_PKG_SCRIPTS}
          ${KV_PKG_FILES}/usbubp.ini ${KV_PKG_FILES}/operator-guide.txt ${KV_PKG_FILES}/flash-line.cmd
          ${KV_PKG_FILES}/station.cmd ${KV_PKG_FILES}/sample-report.html
  COMMENT "Packing ${KV_PKG_ZIP}"
  VERBATIM)
add_custom_target(package_zip DEPENDS ${KV_PKG_ZIP})
