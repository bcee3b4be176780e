// Job notification mails: after a quiet job, a plain-text mail reporting
// success or failure, with addresses and texts from the scheduled queue
// item or from the task file, and %Source% / %Target% replaced by the job's
// folders. Also SendFilesByMail, which hands files to the desktop's mail
// composer. User-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

void SendJobSuccessMail();
void SendJobFailureMail();
void SendNotificationMail(const std::string& to, const std::string& from, const std::string& cc,
                          const std::string& subject, const std::string& message);
// FALSE when there is no mail composer; shows "Send Mail failed to send
// message." when the composer fails.
win::BOOL SendFilesByMail(const std::vector<std::string>& files);
