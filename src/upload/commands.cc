/*
 * Registers the "upload" commands with the RPC table; each handler passes its decoded parameters
 * to the one Manager it was built with. Commands that only start or stop work answer at once with
 * success; clearQueue and deleteItem answer with the library's status.
 */
#include "upload/commands.h"

namespace pellar::upload {
namespace {

// Carries only the manager's address: the manager is used, not owned.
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

// Without ErroneousOnly the manager cancels the running uploads before the rows are deleted.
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
  // Files added through the interface are queued at the user priority.
  services.manager->AddFiles(params.Files, library::UploadItemPriorityUser);
  return {};
}

Status DeleteItem(const Services& services, const DeleteItemParams& params) {
  return services.manager->DeleteItem(params.Id);
}

}  // namespace

rpc::CommandTable Commands(Manager& manager) {
  return rpc::Table(
      "upload", Services{&manager},
      {{"start", StartUploads, "starts uploading the queue"},
       {"clearQueue", ClearQueue,
        "empties the upload queue, cancelling the running uploads; with `ErroneousOnly` only the "
        "entries that failed"},
       {"stop", StopUploads, "stops uploading; the queue is kept"},
       {"loadData", LoadData, "pushes `upload.updateItem` for every entry of the queue not done"},
       {"uploadFiles", UploadFiles,
        "queues the audio files under `Files` (files or folders; hidden entries and links skipped) "
        "and uploads them; each entry's progress comes as `upload.updateItem`, and an uploaded "
        "file joins the library"},
       {"deleteItem", DeleteItem, "removes the queue entry `Id`"}});
}

}  // namespace pellar::upload
