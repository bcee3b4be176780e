// Texts of harborftp by string id. Grouped by the code that uses them.
#include "core/corestrings.h"

#include "platform/base/resources.h"

namespace {

// Callers name these texts by number, as the rich-text file dialog does with 562, so an id cannot
// change without its callers. Rows follow their use, not numeric order. The placeholders are a
// contract too: 42922 takes two unsigned numbers, files first and folders second, and a
// translation or rewording must keep their kind and order. File filters are pairs of label and
// pattern, each part ended by a bar; 581 holds two pairs, so filter 1 is *.log and filter 2 is
// *.*. Adding a pair in front shifts the filter indexes callers work with.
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
    {47903, "Default Options"},
    {49880, "Please disconnect all accounts to update account configuration."},
    {169, "Please enter local folder."},
    {65030, "Please enter log file name."},
    {581, "Log (*.LOG)|*.log|All files (*.*)|*.*|"},
    {582, "Get File Name"},
    {65140, "Successful transfer from %Source% to %Target%"},
    {65141, "Failed transfer from %Source% to %Target%"},
    {50003, "Get Harborline Folder"},
    {50004, "Failed to copy folder"},
    {48281, "Please enter password."},
    {48282, "Please enter password again in confirmation box."},
    {48283, "The two passwords are different.  Please enter it again."},
    {165, "Syntax/Hex Editor"},
    {166, "RTF/Text Editor"},
    {65513, "MS Sans Serif"},
    {65514, "Courier New"},
    {65491, "KB"},
    {65492, "bytes"},
    {65493, "MB"},
    {575, "Get List"},
    {584, "Wave (*.WAV)|*.wav|All files (*.*)|*.*|"},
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
    // application services
    {65169, "\""},
    {65189, "cm"},
    {65190, "pt"},
    {65201, "pi"},
    {65170, "in"},
    {65178, "inch"},
    {65179, "inches"},
    {47924, "5.0"},
    {47925, "003071119"},
    {562, "Word for Windows 6.0 (*.DOC)|*.doc|RTF files (*.RTF)|*.rtf|Text (*.TXT)|*.txt|"},
    // end application services
    // utilities
    {483, "Out of memory"},
    {686, "%s is not accessible.\n\nThe device is not ready."},
    // end utilities
};

} // namespace

// A null name asks for the module of the running program itself. The handle is not counted, so
// nobody has to release it.
win::HINSTANCE CoreModule() {
    return win::GetModuleHandle(nullptr);
}

// Has to run before the first text is looked up, since the ids mean nothing to the lookup until
// then. The table is a constant with static storage, so it stays valid for the whole run of the
// program.
void RegisterCoreStrings() {
    win::RegisterStringTable(CoreModule(), kStrings);
}
