// The program-wide drag state.
#include "filemanager/dragstate.h"

int g_dragSourceKind = 0;
bool g_rightButtonDrag = false;
