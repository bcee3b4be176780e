#include "platform/ui/ui.h"

#include <QApplication>

#include "platform/ui/modalpresenter.h"

namespace win {

void InitGuiThread(int& argc, char** argv) {
    if (!QApplication::instance())
        new QApplication(argc, argv); // lives until the process ends
    InstallWidgetModalPresenter();
}

} // namespace win
