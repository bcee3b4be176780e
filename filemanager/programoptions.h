// The second half of the option load, run once at the first idle moment
// after start-up: the screen fields of the shared context record and the
// viewer, print, search, preview, media, text, image-editor, download and
// publish options, mostly of profile section "Default". The options save and
// the option pages write the same keys back.
//
// Threads: the user-interface thread.
#pragma once

// What the load needs to know of the screen.
struct ScreenFacts {
    int logPixelsX = 96;
    int logPixelsY = 96;
    int bitsPerPixel = 24;
    int planes = 1;
    bool palette = false; // a palette device
};

// The primary screen's; the defaults without a screen.
ScreenFacts QueryScreenFacts();

// Fills the option variables (filemanager/viewoptions.h) and the context
// record's fields from the profile; a missing key gives its default. The
// context fields are left alone while no record exists.
void LoadDefaultSectionOptions(const ScreenFacts& screen);
