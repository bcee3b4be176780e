// Entry and initialisation of liblumen32.so. The library has no threads or
// windows of its own; it runs on the caller's (the user-interface) thread.
#include "lumen/lumen32.h"

#include <cstring>

#include "lumen/sheetreaders.h"
#include "platform/base/localtime.h"
#include "platform/base/memory.h"
#include "platform/base/resources.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Texts that GetResString looks up by number. Several are printf formats whose arguments must
// match the callers', and 151 is a file filter made of name and pattern pairs split by bars, so
// the order of its pairs matters to code that picks a format by position.
const win::StringEntry kStrings[] = {
    {4, "Lumen.dll"},
    {16, "RLE Compressed"},
    {20, "Printing: "},
    {22, "Page: %d"},
    {23, "Sheet: %d"},
    {39, "Uncompressed"},
    {53, "File name: "},
    {56, "Date: "},
    {57, "Draft"},
    {58, "Text"},
    {60, "or"},
    {72, "and"},
    {73, "Compressed"},
    {80, "Graphics"},
    {151, "BMP (*.BMP)|*.bmp|DIB (*.DIB)|*.dib|RLE (*.RLE)|*.rle|GIF (*.GIF)|*.gif|JPG (*.JPG)|*.jpg|PCX (*.PCX)|*.pcx|"
          "TGA (*.TGA)|*.tga|TIFF (*.TIF)|*.tif|WMF (*.WMF)|*.wmf|EMF (*.EMF)|*.emf|PNG (*.PNG)|*.png|"},
    {248, "CCITT Group 3"},
    {249, "Fax CCITT Group 3"},
    {250, "Fax CCITT Group 4"},
    {251, "Packbits"},
    {461, "Nothing selected or entered!"},
    {472, "Printer: EndPage failed!"},
    {473, "Printer: StartPage failed!"},
    {475, "StretchDIBits() failed!"},
    {476, "Printer: StartDoc failed!"},
    {477, "Printer: Error getting a DC!"},
    {478, "Error locking memory!"},
    {483, "Couldn't allocate memory!"},
    {484, "Error reading file"},
    {485, "Error opening file!"},
    {486, "Error writing file!"},
    {488, "Printer or Driver error!"},
    {496, "Can not print binary file!"},
    {498, "Maximum number is %s!"},
    {500, "Fail to convert WMF to EMF!"},
    {502, "Fail to convert EMF to WMF!"},
    {513, "Can not locate CR/LF!"},
    {514, "Password-proctected or Hidden!"},
    {516, "Invalid format!"},
    {586, "abcdefghijklmnopqrstuvwxyz"},
    {587, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {589, "0123456789"},
    {611, "Icon [%d]"},
    {612, "Icon [%s]"},
    {613, "%dx%d, %d bit color"},
    {614, "Number of data records:\t%lu"},
    {615, "Length of one record:\t%d"},
    {616, "Date of last update:\t%s"},
    {617, "#\tField Name\tType\tWidth\tDec"},
    {618, "%d\t%-10s\t%c\t%d\t%d"},
    {619, "Data Record %d:"},
    {65513, "MS Sans Serif"},
};

// Ties registration to loading and unloading of the library. The constructor calls State(), so the
// state object is complete before this one and is destroyed after it, which lets the destructor
// still use it.
struct Attach {
    Attach() {
        State().module = win::RegisterModule("lumen32");
        win::RegisterStringTable(State().module, kStrings);
    }
    ~Attach() {
        ModuleState& s = State();
        // Only a block allocated by Init is released; one passed in by the host is left alone.
        if (s.ownContext) {
            win::GlobalUnlock(s.ownContext);
            win::GlobalFree(s.ownContext);
            s.ownContext = nullptr;
            s.context = nullptr;
        }
    }
};
Attach g_attach;

// Puts the word in quotes with a space on each side, so id 60 gives a space, "or" in quotes and
// another space.
std::string Operator(win::UINT id) {
    return std::string(" \"") + GetResString(id) + "\" ";
}

} // namespace

ModuleState& State() {
    static ModuleState state;
    return state;
}

// Each call overwrites the same buffer, so a result must be used or copied before the next call.
// Two calls within one printf would show the same text twice. Texts are limited to 259 characters.
const char* GetResString(win::UINT id) {
    static char buffer[260];
    win::LoadStringA(State().module, id, buffer, sizeof buffer);
    return buffer;
}

// Without a context it allocates a zeroed one and returns its address; with the host's it returns
// 1. Both paths return 0 on failure. Locale and search operator fields are filled only on the
// host's path.
std::intptr_t Init(win::HGLOBAL context) {
    ModuleState& s = State();
    InstallSheetReaders();
    if (!context) {
        win::HGLOBAL own = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
        if (!own)
            return 0;
        auto* p = static_cast<ViewerContext*>(win::GlobalLock(own));
        if (!p) {
            win::GlobalFree(own);
            return 0;
        }
        s.ownContext = own;
        s.context = p;
        // Gives code that creates windows from the context an instance to pass.
        p->HostInstance = s.module;
        return reinterpret_cast<std::intptr_t>(p);
    }
    auto* p = static_cast<ViewerContext*>(win::GlobalLock(context));
    if (!p)
        return 0;
    // The host's block stays locked for the life of the process.
    s.context = p;
    s.userLocaleId = win::GetUserDefaultLCID();
    s.searchAndOperator = Operator(72);
    s.searchOrOperator = Operator(60);
    // Asks for the locale's own separators, ignoring changes the user made. Only the first
    // character is kept, and an empty answer leaves the field as it was.
    std::string dec = win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, win::LOCALE_SMONDECIMALSEP | win::LOCALE_NOUSEROVERRIDE);
    std::string thou = win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, win::LOCALE_SMONTHOUSANDSEP | win::LOCALE_NOUSEROVERRIDE);
    if (!dec.empty())
        s.monetaryDecimalChar = dec[0];
    if (!thou.empty())
        s.monetaryThousandsChar = thou[0];
    return 1;
}

} // namespace lumen
