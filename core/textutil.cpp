// Text, number, date and memory utilities of the application core.
#include "core/textutil.h"


#include "core/app.h"
#include "core/corestrings.h"
#include "platform/base/localtime.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"

// Null while there is no buffer. Code that frees the block itself must set this back to null,
// because ReallocFileListBuffer frees whatever handle it finds.
win::HGLOBAL g_hFileListBuffer = nullptr;

namespace {

constexpr win::UINT kOutOfMemory = 483;

// The table is registered by the initializer of a function-local static, which C++ runs once even
// when several threads arrive together, so an engine thread may be the first caller.
std::string CoreText(win::UINT id) {
    // Tools and tests may run without the application object, which
    // registers the table otherwise.
    static const bool registered = (RegisterCoreStrings(), true);
    (void)registered;
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

void ShowOutOfMemory() {
    win::AfxMessageBox(CoreText(kOutOfMemory).c_str(), win::MB_OK);
}

std::string WithCommas(win::ULONGLONG value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in "1234567" at i = 1 (6 left) and i = 4 (3 left). The test i > 0 keeps "123" from starting
    // with one.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Reads an unsigned decimal number after optional blanks.
bool ReadNumber(const char*& p, int& value) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Checked after each digit, so a long run of digits cannot overflow. On failure value is
        // left alone, but the position has already moved.
        if (v > 100000)
            return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Blanks before the character are skipped, so "3 / 7 / 2024" parses as well.
bool Expect(const char*& p, char c) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != c)
        return false;
    ++p;
    return true;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The range the system's date formatting accepts.
bool ValidDate(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1)
        return false;
    // The month must have passed the range check above before it can index the table. February
    // 2024 gives 28 + 1 = 29.
    return day <= days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

} // namespace

const char* LoadText(win::UINT id) {
    thread_local std::string text;
    text = CoreText(id);
    return text.c_str();
}

std::string LoadTextString(win::UINT id) {
    return CoreText(id);
}

const char* FormatNumberWithCommas32(win::DWORD value) {
    // Each formatter has its own buffer, so a 32-bit and a 64-bit result can be used side by side.
    thread_local std::string text;
    text = WithCommas(value);
    return text.c_str();
}

const char* FormatNumberWithCommas64(win::ULONGLONG value) {
    thread_local std::string text;
    text = WithCommas(value);
    return text.c_str();
}

void InsertThousandsSeparators(std::string& text) {
    char separator = TheApp().m_cThousandSeparator;
    if (separator == '\0')
        return; // a NUL would end the text
    std::size_t dot = text.rfind('.');
    std::size_t integerEnd = dot == std::string::npos ? text.size() : dot;
    // The sign is left out of the grouping: in "-123" three characters remain at index 1, and a
    // start of 0 would give "-,123".
    std::size_t integerStart = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    std::string out;
    out.reserve(text.size() + text.size() / 3);
    out.append(text, 0, integerStart);
    for (std::size_t i = integerStart; i < integerEnd; ++i) {
        if (i > integerStart && (integerEnd - i) % 3 == 0)
            out += separator;
        out += text[i];
    }
    // Copies the rest from the dot on, or nothing when there is no dot.
    out.append(text, integerEnd, std::string::npos);
    text = std::move(out);
}

win::BOOL FormatListDateTime(const char* text, std::string& out) {
    out.clear();
    if (!text)
        return win::FALSE;
    const char* p = text;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    // The checks run from left to right and stop at the first failure, with out still empty.
    // ValidDate limits the year to 30827, so the casts to WORD below lose nothing.
    if (!ReadNumber(p, month) || !Expect(p, '/') || !ReadNumber(p, day) || !Expect(p, '/') || !ReadNumber(p, year) ||
        !ValidDate(year, month, day))
        return win::FALSE;
    win::SYSTEMTIME st{};
    st.wYear = static_cast<win::WORD>(year);
    st.wMonth = static_cast<win::WORD>(month);
    st.wDay = static_cast<win::WORD>(day);
    // The date is stored before the time is read; this is how a text with a bad or missing time
    // returns FALSE and still leaves the date in out.
    out = win::FormatLocalDate(&st, win::DATE_SHORTDATE);
    if (out.empty())
        return win::FALSE;
    if (!ReadNumber(p, hour) || !Expect(p, ':') || !ReadNumber(p, minute) || hour > 23 || minute > 59)
        return win::FALSE;
    st.wHour = static_cast<win::WORD>(hour);
    st.wMinute = static_cast<win::WORD>(minute);
    std::string time = win::FormatLocalTime(&st, win::TIME_NOSECONDS);
    if (time.empty())
        return win::FALSE;
    out += ' ';
    out += time;
    return win::TRUE;
}

void* AllocFixedLocked(win::HGLOBAL* handle, win::WORD bytes) {
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_FIXED, bytes);
    void* data = block ? win::GlobalLock(block) : nullptr;
    // If locking fails the block is freed here, so the caller gets null for both the pointer and
    // the handle and has nothing to release.
    if (block && !data) {
        win::GlobalFree(block);
        block = nullptr;
    }
    if (handle)
        *handle = block;
    return data;
}

void FreeLockedHandle(win::HGLOBAL handle) {
    if (!handle)
        return;
    win::GlobalUnlock(handle);
    win::GlobalFree(handle);
}

void* AllocLockedBlock1032() {
    // GHND makes the block movable and zero-filled. It stays locked so that the returned pointer
    // remains valid; FreeLockedBlock finds the handle again from that pointer.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, 1032);
    void* data = block ? win::GlobalLock(block) : nullptr;
    if (!data) {
        if (block)
            win::GlobalFree(block);
        ShowOutOfMemory();
        return nullptr;
    }
    return data;
}

void FreeLockedBlock(void* pointer) {
    if (!pointer)
        return;
    if (win::HGLOBAL block = win::GlobalHandle(pointer))
        FreeLockedHandle(block);
}

win::BOOL ReallocFileListBuffer(std::size_t bytes) {
    // The old content is dropped, not carried over, so pointers and copies of the old handle are
    // invalid from here on, even if the new allocation fails.
    if (g_hFileListBuffer)
        win::GlobalFree(g_hFileListBuffer);
    g_hFileListBuffer = win::GlobalAlloc(win::GMEM_MOVEABLE, bytes);
    if (!g_hFileListBuffer) {
        ShowOutOfMemory();
        return win::FALSE;
    }
    // A buffer of 0 bytes has no room for the empty name that ends the list, so nothing is
    // written.
    if (bytes > 0) {
        auto* data = static_cast<char*>(win::GlobalLock(g_hFileListBuffer));
        if (data)
            data[0] = '\0';
        win::GlobalUnlock(g_hFileListBuffer);
    }
    return win::TRUE;
}
