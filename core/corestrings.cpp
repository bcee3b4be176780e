// Texts of harborftp by string id. Grouped by the code that uses them.
#include "core/corestrings.h"

#include "platform/base/resources.h"

namespace {

const win::StringEntry kStrings[] = {
    // application
    {57344, "Harborline"},
    {111, "Default"},
    {65139, "Fail Connect: Script Error "},
    {42904, "Report for %s, at %s on %s."},
    {65142, "Letter"},
    // file-type group captions
    {231, "General"},
    {232, "Document"},
    {233, "Drawing"},
    {234, "Image"},
    {235, "Multimedia"},
    {236, "Sprdsheet"},
    {237, "Language"},
    // folders
    {1082, "Lists"},
    {43559, "Schedule"},
    {1084, "Log"},
    {1086, "Optimize Scripts"},
    {106, "Shortcut to "},
    // log
    {5, "Harborline FTP Log Started"},
    {179, "Harborline Browse Session Log"},
    {180, "Harborline Transfer Session Log"},
    {49884, "Harborline Browse Session Log - Scheduled Transfer"},
    {49885, "Harborline Transfer Session Log - Scheduled Transfer"},
    // end log
    // options
    // end options
    // scheduler link and mails
    {48182, "FTP File Transfer"},
    {48181, "Do you want to use Scheduler again?"},
    {47949, "The schedule exists already.  Do you want to overwrite it?"},
    {48176, "&Start Using Scheduler"},
    {48177, "&Stop Using Scheduler"},
    {61840, "Unable to load mail system support."},
    {61841, "Mail system DLL is invalid."},
    {61842, "Send Mail failed to send message."},
    // quiet job runner
    {42921, "Upload %s to:"},
    {42922, "Upload %u files and %u folders to:"},
    {42923, "Upload %u files to:"},
    {42924, "Upload %u folders to:"},
    // end quiet job runner
    // utilities
    {483, "Out of memory"},
    {686, "%s is not accessible.\n\nThe device is not ready."},
    // end utilities
};

} // namespace

win::HINSTANCE CoreModule() {
    return win::GetModuleHandle(nullptr);
}

void RegisterCoreStrings() {
    win::RegisterStringTable(CoreModule(), kStrings);
}
