// The local-file commands: the four pickers and the drop subscription.
#include "core/service/service.h"
#include "core/transfer/grants/drops.h"
#include "core/transfer/grants/grants_json.h"
#include "core/transfer/grants/grants_pickers.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

// Posts drop events on the caller's IPC channel.
class ChannelSink final : public transfer::JsonSink {
 public:
  explicit ChannelSink(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // Without a channel this answers false, the same as a send that was refused, so the caller has
  // one case to handle.
  bool post(std::string json) override { return channel_ && channel_->send(std::move(json)); }

 private:
  std::shared_ptr<Channel> channel_;
};

// Uses shared_ptr's aliasing constructor: the pointer leads to the flag, but the ownership counted
// is Core's. Releasing the last copy therefore destroys Core, never the flag on its own.
transfer::PickerServices picker_services(const CommandCall& call) {
  // The flag lives in Core; sharing Core's ownership keeps it alive for the whole pick.
  std::shared_ptr<std::atomic<bool>> flag(call.core, &call.core->file_dialog_open);
  return transfer::PickerServices{call.core->file_picker, call.core->grants, std::move(flag)};
}

// Makes the handlers of the three folder pickers, which differ only in `which`. The coroutine
// reads `which` through the closure, not from its own frame, so the Handler must still exist when
// the body runs.
Handler folder_command(transfer::FolderPick which) {
  return [which](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    transfer::PickerServices services = picker_services(call);
    auto picked = co_await transfer::fs_pick_folder(std::move(services), which);
    if (!picked) co_return std::move(picked.error());
    co_return transfer::picked_grant_to_value(*picked);
  };
}

}  // namespace

void register_fs_commands(std::map<std::string, Handler, std::less<>>& table) {
  // Takes no request, so the user's choice is the only input; it answers with a list of grants
  // where the folder pickers answer with one.
  table["fs_pick_upload_files"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    transfer::PickerServices services = picker_services(call);
    auto picked = co_await transfer::fs_pick_upload_files(std::move(services));
    if (!picked) co_return std::move(picked.error());
    co_return transfer::grant_list_json(*picked);
  };
  table["fs_pick_upload_folder"] = folder_command(transfer::FolderPick::UploadFolder);
  table["fs_pick_download_dir"] = folder_command(transfer::FolderPick::DownloadDir);
  table["fs_pick_sync_folder"] = folder_command(transfer::FolderPick::SyncFolder);
  table["fs_subscribe_drops"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    auto sink = std::make_shared<ChannelSink>(call.channel);
    // The listener is given the sink, and with it a share of the channel, so the channel can
    // outlast this call. Subscribing reports no failure, hence the plain null.
    transfer::fs_subscribe_drops(*call.core->drops, transfer::make_channel_listener(std::move(sink)));
    co_return ok_null();
  };
}

}  // namespace qv::ipc
