// The pinned set in a run: the images checked on the worker before the
// loader's first device call, and the bytes each image's download sent
// compared with its approved fingerprint. Without a set in force both pass
// and show nothing. A refusal is noted in the run record and kept in
// session.m_pinRefusal, which ends the sequence.
#pragma once
#include <string>

class RunSession;
class TransferRecord;

// False when the run ends here, before any device call: an image refused,
// or a stop request while hashing.
bool CheckImagesBeforeRun(RunSession& session);

// The image read back is not the one the download pass sent: with a set in
// force a refusal (the run is not_approved), otherwise a file error.
void RefuseChangedImage(RunSession& session, const wchar_t* pszFile, TransferRecord& record);

// False when the bytes sent (their fingerprint sentSha256) are not the ones
// approved for pszFile.
bool SentAsApproved(RunSession& session, const wchar_t* pszFile, const std::string& sentSha256,
                    TransferRecord& record);
