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

Result<rpc::Data> StartUploads(const Services& services, const rpc::Cmd&) {
  services.manager->Start();
  return rpc::Data();
}

Result<rpc::Data> ClearQueue(const Services& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<ClearQueueParams>(request);
  if (!params) return std::unexpected(params.error());
  if (Status cleared = services.manager->ClearQueue(params->ErroneousOnly); !cleared)
    return std::unexpected(cleared.error());
  return rpc::Data();
}

Result<rpc::Data> StopUploads(const Services& services, const rpc::Cmd&) {
  services.manager->Stop();
  return rpc::Data();
}

Result<rpc::Data> LoadData(const Services& services, const rpc::Cmd&) {
  services.manager->SendData();
  return rpc::Data();
}

Result<rpc::Data> UploadFiles(const Services& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<UploadFilesParams>(request);
  if (!params) return std::unexpected(params.error());
  services.manager->AddFiles(params->Files, library::UploadItemPriorityUser);
  return rpc::Data();
}

Result<rpc::Data> DeleteItem(const Services& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<DeleteItemParams>(request);
  if (!params) return std::unexpected(params.error());
  if (Status deleted = services.manager->DeleteItem(params->Id); !deleted)
    return std::unexpected(deleted.error());
  return rpc::Data();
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
