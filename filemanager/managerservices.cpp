// The file manager's services: the file-type table and the shell values
// answer for themselves; the parts not built yet keep the defaults.
#include "filemanager/managerservices.h"

#include <string>

#include "filemanager/filetypetable.h"
#include "filemanager/servicedefaults.h"
#include "filemanager/shellfunctions.h"

namespace {

class FileManagerWithFileTypes final : public FileManagerDefaults {
public:
    void LoadFileTypeTable() override {
        std::string path;
        LoadFileTypeTableFrom(GetFileTypeTablePath(path) ? path : std::string());
    }
    void InitRecycleBinName() override { FillRecycleBinName(); }
    void InitMyComputerName() override { FillMyComputerName(); }
    void InitNetworkNeighborhoodName() override { FillNetworkNeighborhoodName(); }
    void InitWindowsFolderIcons() override { FillWindowsFolderIcons(); }
    void InitSystemImageLists() override { FillSystemImageLists(); }
};

} // namespace

void InstallFileManager() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* manager = new FileManagerWithFileTypes;
    SetFileManagerServices(manager);
}
