# package_zip: the operator's ZIP, Smpl_Kelvane.zip in the build folder. It
# unzips into one folder: the executable, a sample usbubp.ini with notes, the
# three image folders (empty), the operator's guide and a batch file for a
# line that flashes boards one after another. The device library is
# the maker's and is never packed; neither is our simulator.
set(KV_PKG_ROOT ${CMAKE_BINARY_DIR}/package)
set(KV_PKG_DIR ${KV_PKG_ROOT}/Smpl_Kelvane)
set(KV_PKG_ZIP ${CMAKE_BINARY_DIR}/Smpl_Kelvane.zip)

# Windows line ends, so the oldest Notepad shows the texts as lines.
configure_file(${CMAKE_SOURCE_DIR}/docs/usbubp.ini ${CMAKE_BINARY_DIR}/package-files/usbubp.ini
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/docs/operator-guide.txt ${CMAKE_BINARY_DIR}/package-files/operator-guide.txt
               @ONLY NEWLINE_STYLE CRLF)
# cmd.exe reads a batch file with bare LF line ends wrongly around labels.
configure_file(${CMAKE_SOURCE_DIR}/docs/flash-line.cmd ${CMAKE_BINARY_DIR}/package-files/flash-line.cmd
               @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${KV_PKG_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV_PKG_ROOT} ${KV_PKG_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_PKG_DIR}/USBUBP ${KV_PKG_DIR}/ImageWriter ${KV_PKG_DIR}/output
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Smpl_Kelvane>
          ${CMAKE_BINARY_DIR}/package-files/usbubp.ini ${CMAKE_BINARY_DIR}/package-files/operator-guide.txt
          ${CMAKE_BINARY_DIR}/package-files/flash-line.cmd ${KV_PKG_DIR}
  COMMAND ${CMAKE_COMMAND} -E chdir ${KV_PKG_ROOT} ${CMAKE_COMMAND} -E tar cf ${KV_PKG_ZIP} --format=zip Smpl_Kelvane
  DEPENDS Smpl_Kelvane ${CMAKE_BINARY_DIR}/package-files/usbubp.ini ${CMAKE_BINARY_DIR}/package-files/operator-guide.txt
          ${CMAKE_BINARY_DIR}/package-files/flash-line.cmd
  COMMENT "Packing ${KV_PKG_ZIP}"
  VERBATIM)
add_custom_target(package_zip DEPENDS ${KV_PKG_ZIP})
