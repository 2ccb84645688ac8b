#pragma once
// The interface's commands of the type "upload".

#include "rpc/function_command.h"
#include "upload/manager.h"

namespace pellar::upload {

// In registration order:
// "start", "stop": start or stop uploading; no data.
// "clearQueue" {erroneousOnly}: every row (cancelling the running uploads), or only those
//   with an error; the database's error.
// "loadData": pushes "upload.updateItem" for every row not done; no data.
// "uploadFiles" {files}: queues the audio files under the paths; no data.
// "deleteItem" {id}: deletes that row (a running upload of it goes on); the database's error.
rpc::CommandTable Commands(Manager& manager);

}  // namespace pellar::upload
