// The file manager's services: the file-type table answers for itself; the
// parts not built yet keep the defaults.
#include "filemanager/managerservices.h"

#include <string>

#include "filemanager/filetypetable.h"
#include "filemanager/servicedefaults.h"

namespace {

class FileManagerWithFileTypes final : public FileManagerDefaults {
public:
    void LoadFileTypeTable() override {
        std::string path;
        LoadFileTypeTableFrom(GetFileTypeTablePath(path) ? path : std::string());
    }
};

} // namespace

void InstallFileManager() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* manager = new FileManagerWithFileTypes;
    SetFileManagerServices(manager);
}
