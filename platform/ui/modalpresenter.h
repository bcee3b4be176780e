// Shows the modal gate's message boxes as real windows on the GUI thread.
#pragma once

#include "platform/ui/ui.h"

namespace win {
HRBL_UI_API void InstallWidgetModalPresenter();
}
