#include "upload/commands.h"

namespace pellar::upload {
namespace {

struct Services {
  Manager* manager;
};

struct ClearQueueParams {
  bool ErroneousOnly = false;
};
PELLAR_FIELDS(ClearQueueParams, ErroneousOnly);

struct UploadFilesParams {
  std::vector<std::string> Files;
};
PELLAR_FIELDS(UploadFilesParams, Files);

struct DeleteItemParams {
  int64_t Id = 0;
};
PELLAR_FIELDS(DeleteItemParams, Id);

Status StartUploads(const Services& services) {
  services.manager->Start();
  return {};
}

Status ClearQueue(const Services& services, const ClearQueueParams& params) {
  return services.manager->ClearQueue(params.ErroneousOnly);
}

Status StopUploads(const Services& services) {
  services.manager->Stop();
  return {};
}

Status LoadData(const Services& services) {
  services.manager->SendData();
  return {};
}

Status UploadFiles(const Services& services, const UploadFilesParams& params) {
  services.manager->AddFiles(params.Files, library::UploadItemPriorityUser);
  return {};
}

Status DeleteItem(const Services& services, const DeleteItemParams& params) {
  return services.manager->DeleteItem(params.Id);
}

}  // namespace

rpc::CommandTable Commands(Manager& manager) {
  return rpc::Table("upload", Services{&manager},
                    {{"start", StartUploads},
                     {"clearQueue", ClearQueue},
                     {"stop", StopUploads},
                     {"loadData", LoadData},
                     {"uploadFiles", UploadFiles},
                     {"deleteItem", DeleteItem}});
}

}  // namespace pellar::upload
