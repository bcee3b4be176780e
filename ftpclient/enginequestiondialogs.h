// The dialogs of the engine's questions, installed into the engine's request
// dispatcher: the file-exists and delete dialogs, and the certificate and
// password questions and trusted-certificates file of the FTP client's
// services (FtpClient(), so that an installed stand-in answers instead).
#pragma once

// Installs them for the rest of the process; calling it again changes
// nothing. User-interface thread, before the first question.
void InstallEngineQuestionDialogs();
