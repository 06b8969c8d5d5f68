// What the program shows, as tests must find it: window titles, the status
// texts of the bar (trailing blanks included), verdicts and warnings.
#pragma once

namespace product_text {

// Being inline, each constant is one object shared by every source that includes the header. The
// array type keeps its length with the terminator: 12 characters here, 13 elements.
inline constexpr wchar_t kTitle[] = L"Smpl_Kelvane";
// The blank before the exclamation mark is part of the text; the verdicts below have none, so an
// exact comparison tells the two spellings apart.
inline constexpr wchar_t kQuestionCaption[] = L"Confirmation !";
inline constexpr wchar_t kQuestion[] = L"Do you confirm to cancel download?";
inline constexpr wchar_t kSuccessful[] = L"Verify Successful!";
inline constexpr wchar_t kFailed[] = L"Verify Failed!";

// The padding counts in an exact match: 14 characters plus 14 blanks make 28, as do 22 plus 6 in
// the next text. The progress tests spell this label out themselves, so a change here does not
// reach them.
inline constexpr wchar_t kDownloadOk[] = L"Downloading OK              ";
inline constexpr wchar_t kVerifyOk[] = L"Download and Verify OK      ";
inline constexpr wchar_t kCancel[] = L"Cancel Download !        ";
inline constexpr wchar_t kUbpStart[] = L"Downloading USBUBP file...";
// Failure texts end in differing numbers of blanks, five here but three for the writer image, so
// they can't be trimmed or evened out.
inline constexpr wchar_t kUbpFail[] = L"Downloading USBUBP FAIL !     ";
inline constexpr wchar_t kWriterStart[] = L"Downloading Writer Image file...";
inline constexpr wchar_t kWriterFail[] = L"Downloading Writer Image FAIL !   ";
inline constexpr wchar_t kDiskStart[] = L"Downloading User Disk file...";
inline constexpr wchar_t kDiskFail[] = L"Downloading User Disk FAIL !    ";
inline constexpr wchar_t kVerifyStart[] = L"Verifying User Disk file...";
inline constexpr wchar_t kVerifyFail[] = L"Verifying User Disk FAIL !    ";
inline constexpr wchar_t kSysDiskStart[] = L"Downloading Sys Disk file...";
inline constexpr wchar_t kSysVerifyStart[] = L"Verifying Sys Disk file...";
inline constexpr wchar_t kSysVerifyFail[] = L"Verifying Sys Disk FAIL !     ";

// Unlike the padded status texts, these warnings end at their last letter.
inline constexpr wchar_t kMoreFsf[] = L"More than 1 FSF file in the folder";
inline constexpr wchar_t kCheckUser[] = L"Please check user files";
inline constexpr wchar_t kMoreUbp[] = L"More than 1 USBUBP file in the folder";
inline constexpr wchar_t kMoreWriter[] = L"More than 1 ImageWriter file in the folder";
inline constexpr wchar_t kCheckWriter[] = L"Please check ImageWriter files";

} // namespace product_text
