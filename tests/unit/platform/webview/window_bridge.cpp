/*
 * Runs real application windows on small embedded pages and checks what passes between page script
 * and native commands, as well as how exit, restart, setup and dialogs behave. In the two
 * page-driven tests the script runs the scenario, gathers its results and hands them to a "report"
 * command, which stores them for the assertions made once the loop has ended. Those tests answer
 * some calls from worker threads, which are joined after the run, and a watchdog source turns a
 * hang into a failure.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <mutex>
#include <chrono>
#include <thread>

#include "platform/webview/application.h"
#include "platform/webview/dialogs.h"

#include <gtk/gtk.h>

namespace qv::webview {
namespace {

// Script and style are separate files because the policy below allows no inline script or style.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>bridge</title>
<script type="module" src="/app.js" crossorigin></script>
<link rel="stylesheet" href="/style.css" crossorigin></head>
<body><div id="root"></div></body></html>
)";

constexpr std::string_view kStyle = "body { margin: 0; }\n";

// Runs the whole page side of the scenario and reports it through the bridge.
constexpr std::string_view kScript = R"JS(
const q = window.__QUORVANE_IPC__;
const out = { bridge: typeof q, origin: location.origin };
const post = (text) => window.webkit.messageHandlers.quorvaneIpc.postMessage(text);
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const call = (cmd, args) => q.invoke(cmd, args, q.invokeKey);
async function main() {
  try { new Function('return 1')(); out.evalBlocked = false; } catch (e) { out.evalBlocked = true; }
  out.echo = await settle(call('echo', { request: { n: 42, s: 'h\u00e9' } }));
  out.noKey = JSON.parse(await post(JSON.stringify({ cmd: 'echo', body: {} })));
  out.wrongKey = await settle(q.invoke('echo', {}, 'x'.repeat(20)));
  out.unknown = await settle(call('no_such_command'));
  out.forbidden = await settle(call('forbidden'));
  out.bytes = await settle(call('echo', new Uint8Array([1, 2, 3])));

  // Envelopes arrive raw; the page orders them by index and ends at the end mark.
  const envelopes = [];
  let ended = false;
  const id = q.registerChannel((e) => { envelopes.push(e); if ('end' in e) ended = true; });
  out.stream = await settle(call('stream', { onEvent: '__CHANNEL__:' + id }));
  while (!ended || envelopes.filter((e) => !('end' in e)).length < 4) await new Promise((r) => setTimeout(r, 5));
  q.unregisterChannel(id);
  out.channel = envelopes.filter((e) => !('end' in e)).sort((a, b) => a.index - b.index).map((e) => e.message);
  out.endIndex = envelopes.find((e) => 'end' in e).index;
  const reply = await call('report', { request: out });
  location.href = reply.next;
}
main().catch((e) => call('report', { request: { fatal: String(e) } }));
)JS";

// Without 'unsafe-eval' in script-src, the page's new Function call must throw, which the script
// reports as evalBlocked. With connect-src 'none' the page cannot fetch either, so its results
// have to leave through the message handler.
constexpr std::string_view kPolicy =
    "base-uri 'none'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
    "frame-ancestors 'none'; frame-src 'none'; img-src 'self' data:; object-src 'none'; script-src 'self'; "
    "style-src 'self'";

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Passed by address: it holds the buffer's capacity on the way in and the compressed length on
  // the way out, to which the buffer is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Gives a view and copies nothing, so the text must outlive the span; the script and style passed
// here are constants.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A page of another origin on a loopback port; it knows the key yet must reach nothing.
class ForeignServer {
 public:
  using ResultHandler = std::function<void(std::string)>;

  // The object's own address is given to libsoup as handler data, so it must stay in place for as
  // long as the server accepts requests. A null path makes the one handler answer every request.
  explicit ForeignServer(ResultHandler on_result) : on_result_(std::move(on_result)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &ForeignServer::handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real address
    // can be read back only after listening has begun.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    if (error) g_error_free(error);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) {
      // One address is enough, since the server listens on IPv4 only. The text ends in a slash, so
      // a file name can be appended to it directly.
      char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      url_ = text;
      g_free(text);
    }
    // The caller owns both the list and its URIs, so both are released here.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ForeignServer() {
    // Disconnecting comes first so that no new request reaches the handler with a pointer to an
    // object that is going away.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  const std::string& url() const { return url_; }
  // Served for every path except /result. It is read when a request comes, so it may be filled in
  // after the server has started, but before the window is sent there.
  std::string page;

 private:
  // libsoup calls this while the main context that was current when listening began is iterated,
  // so it needs the application's loop to be running.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<ForeignServer*>(data);
    if (std::string_view(path) == "/result") {
      SoupMessageBody* body = soup_server_message_get_request_body(message);
      GBytes* flat = soup_message_body_flatten(body);
      gsize size = 0;
      const auto* raw = static_cast<const char*>(g_bytes_get_data(flat, &size));
      // GLib may return null data for an empty body, so an empty literal takes its place when the
      // string is built.
      self->on_result_(std::string(raw ? raw : "", size));
      g_bytes_unref(flat);
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_COPY gives the response its own bytes, which no longer depend on the page
    // string.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, self->page.data(), self->page.size());
  }

  SoupServer* server_ = nullptr;
  std::string url_;
  ResultHandler on_result_;
};

// The page goes in brotli-packed with its encoding left at the default, while script and style are
// marked Identity, so one load covers both kinds of asset.
AppConfig test_config(const std::vector<std::uint8_t>& packed_page, std::string_view script = kScript) {
  AppConfig config;
  config.window.title = "bridge test";
  config.content_security_policy = std::string(kPolicy);
  config.assets = AssetTable({Asset{"/index.html", packed_page}, Asset{"/app.js", bytes_of(script), AssetEncoding::Identity},
                              Asset{"/style.css", bytes_of(kStyle), AssetEncoding::Identity}});
  // "forbidden" is left out although the first test registers it. Its refusal therefore comes from
  // this list and not from a missing handler, which gives a different message.
  config.allow_list = AllowList{{{"echo", "main"}, {"stream", "main"}, {"report", "main"}, {"hold", "main"}},
                                {"quorvane://localhost"}};
  config.forward_console = true;
  return config;
}

// Stops a hung run instead of waiting for the test runner's limit; it asserts nothing itself.
guint watchdog(const AppHandle& app) {
  // Returns the source id, which the caller removes after the run; otherwise the timer would stay
  // on the default context and could fire during a later test.
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 120,
      +[](gpointer data) -> gboolean {
        // Records the failure without leaving the function, so the exit below is still asked for
        // and the test gets to its join and assertions.
        ADD_FAILURE() << "the window scenario did not finish";
        static_cast<AppHandle*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      new AppHandle(app), +[](gpointer data) { delete static_cast<AppHandle*>(data); });
}

// The steps form a chain: the page makes its calls and reports, the reply names the foreign
// address, the page navigates there, and the foreign page posts its own result. That post sends on
// the channel left behind and then exits with 0. A break anywhere in the chain leaves the ending
// to the watchdog.
TEST(WindowBridge, PageUnderItsPolicyReachesCommandsOnlyThroughTheBridge) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed));
  ASSERT_TRUE(created) << created.error().message;
  Application& app = *created;
  const AppHandle handle = app.handle();

  std::mutex mutex;
  std::vector<std::string> console_problems;
  nlohmann::json report;
  std::optional<nlohmann::json> foreign;
  std::optional<Channel> held;
  std::optional<ChannelError> after_page_gone;
  std::vector<std::thread> workers;
  std::vector<std::string> navigations_asked;

  ForeignServer server([&](std::string body) {
    // With false as the last argument, bad JSON becomes a discarded value instead of an exception,
    // which must not unwind through libsoup's C frames.
    foreign = nlohmann::json::parse(body, nullptr, false);
    if (held) {
      // By now the page that registered this channel has been navigated away from. If the send
      // succeeded, after_page_gone would stay empty and the last check on it would fail.
      const auto sent = held->send(nlohmann::json{{"event", "Late"}});
      if (!sent) after_page_gone = sent.error();
    }
    handle.exit(0);
  });
  // Carries the application's real key, so that the refusal expected for it can only come from the
  // origin and not from a bad key. The inline script runs because this server sends no policy
  // header.
  server.page = "<!DOCTYPE html><html><body><script>(async () => {"
                "const r = { bridge: typeof window.__QUORVANE_IPC__ };"
                "try { r.reply = JSON.parse(await window.webkit.messageHandlers.quorvaneIpc.postMessage("
                "JSON.stringify({ key: '" + app.invoke_key().text() + "', cmd: 'echo', page: 'x', body: {} }))); }"
                "catch (e) { r.reply = 'threw ' + e; }"
                "await fetch('/result', { method: 'POST', body: JSON.stringify(r) });"
                "})();</script></body></html>";

  CommandTable commands;
  commands.add("echo", [&](Invocation inv) {
    // Answered from another thread, as commands on the runtime do.
    workers.emplace_back([inv = std::move(inv)]() mutable {
      // A Uint8Array from the page does not arrive as the JSON alternative, so it takes the
      // rejecting branch; the page sees that text as its error, which proves that the bytes
      // arrived as bytes.
      if (auto* json = std::get_if<nlohmann::json>(&inv.body)) inv.responder.resolve((*json)["request"]);
      else inv.responder.reject(std::string("bytes payload"));
    });
  });
  commands.add("stream", [&](Invocation inv) {
    auto channel = inv.channel(std::get<nlohmann::json>(inv.body).value("onEvent", ""));
    if (!channel) {
      inv.responder.reject(std::string("no channel"));
      return;
    }
    // The worker ends the other handle, and this one stays for the foreign page's callback, which
    // tests a send after the page has gone.
    held = inv.channel(std::get<nlohmann::json>(inv.body).value("onEvent", ""));  // a second, never-ended handle
    // The reply and the envelopes travel separately, so the page cannot take the reply as the end
    // of the stream; it waits until it has both the end mark and four messages.
    inv.responder.resolve({{"streaming", true}});
    workers.emplace_back([channel = *channel] {
      for (int n = 0; n < 3; ++n) EXPECT_TRUE(channel.send({{"event", "Item"}, {"n", n}}));
      EXPECT_TRUE(channel.send_json_text(R"({"event":"Done"})"));
      EXPECT_TRUE(channel.end());
    });
  });
  // Were this handler ever reached, the page would report an ok value in place of the expected
  // refusal.
  commands.add("forbidden", [](Invocation inv) { inv.responder.resolve("must not run"); });
  commands.add("report", [&](Invocation inv) {
    // Stored before the reply, because the reply sends the page away. When the script fails, it
    // reports "fatal" and does not follow the address, so that run lasts until the watchdog ends
    // it.
    report = std::get<nlohmann::json>(inv.body)["request"];
    inv.responder.resolve({{"next", server.url() + "foreign.html"}});
  });
  app.set_commands(std::move(commands));
  app.set_navigation_hook([&](std::string_view url) {
    navigations_asked.emplace_back(url);
    // Lets the window leave for the test server and nowhere else.
    return url.starts_with(server.url());
  });
  app.set_console_sink([&](std::string_view level, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == "error" || level == "csp") console_problems.emplace_back(std::string(level) + ": " + std::string(text));
  });

  bool ready = false;
  guint dog = 0;
  auto code = app.run([&](const AppHandle& h, RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) {
      ready = true;
      // Armed from the ready event, so the 120 seconds do not include the time taken to create the
      // application.
      dog = watchdog(h);
    }
  });
  if (dog) g_source_remove(dog);
  // Must come before the first ASSERT that can return early: destroying a std::thread that is
  // still joinable ends the whole process.
  for (auto& w : workers) w.join();

  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(ready);
  ASSERT_FALSE(report.contains("fatal")) << report.dump();
  EXPECT_EQ(report["bridge"], "object");
  EXPECT_EQ(report["origin"], "quorvane://localhost");
  // The policy arrived as a header: eval is refused, and that is the only violation.
  EXPECT_EQ(report["evalBlocked"], true);
  // The eval attempt is the one expected entry. Refused and unknown commands must reach the page
  // as rejections without adding console errors.
  ASSERT_EQ(console_problems.size(), 1u) << nlohmann::json(console_problems).dump();
  EXPECT_TRUE(console_problems[0].starts_with("csp: policy violation: script-src")) << console_problems[0];

  EXPECT_EQ(report["echo"], nlohmann::json::parse(R"({"ok":{"n":42,"s":"hé"}})"));
  // This is the raw reply to a message posted past the invoke function, while the next one is a
  // rejection caught by the page; both take the same shape.
  EXPECT_EQ(report["noKey"], nlohmann::json({{"err", "IPC message refused: invalid invoke key"}}));
  EXPECT_EQ(report["wrongKey"], nlohmann::json({{"err", "IPC message refused: invalid invoke key"}}));
  EXPECT_EQ(report["unknown"], nlohmann::json({{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(report["forbidden"], nlohmann::json({{"err", "Command forbidden not allowed by ACL"}}));
  EXPECT_EQ(report["bytes"], nlohmann::json({{"err", "bytes payload"}}));
  EXPECT_EQ(report["stream"], nlohmann::json::parse(R"({"ok":{"streaming":true}})"));
  EXPECT_EQ(report["channel"], nlohmann::json::parse(
                                   R"([{"event":"Item","n":0},{"event":"Item","n":1},{"event":"Item","n":2},{"event":"Done"}])"));
  // The three items took indices 0 to 2 and "Done" took 3, so the end mark carries the next one,
  // 4.
  EXPECT_EQ(report["endIndex"], 4);

  // The page of another origin got no bridge and, even with the key, no command.
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ((*foreign)["bridge"], "undefined");
  // The key was right, so the message is the allow list's and not the one about an invalid key.
  EXPECT_EQ((*foreign)["reply"], nlohmann::json({{"err", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(after_page_gone, ChannelError::PageGone);
  EXPECT_FALSE(navigations_asked.empty());
}

// WebKit drops the shared script context of the page's messages after about ten seconds unused and
// makes a new one for the next message. Calls answered long after they came (a file dialog left
// open) must still reach the page, the one answered while another context is current too.
constexpr std::string_view kHeldScript = R"JS(
const q = window.__QUORVANE_IPC__;
const call = (cmd, args) => q.invoke(cmd, args, q.invokeKey);
const idle = (ms) => new Promise((r) => setTimeout(r, ms));
async function main() {
  const out = [];
  for (let round = 0; round < 2; round++) {
    const held = call('hold', { request: { round } });
    await idle(11000);
    out.push(await call('echo', { request: { quick: round } }));
    out.push(await held);
    await idle(11000);
  }
  out.push(await call('echo', { request: { last: true } }));
  await call('report', { request: out });
}
main().catch((e) => call('report', { request: { fatal: String(e) } }));
)JS";

TEST(WindowBridge, RepliesHeldPastTheIdleContextDropReachThePage) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed, kHeldScript));
  ASSERT_TRUE(created) << created.error().message;
  Application& app = *created;
  const AppHandle handle = app.handle();
  nlohmann::json report;
  std::vector<std::thread> workers;
  CommandTable commands;
  commands.add("echo", [](Invocation inv) { inv.responder.resolve(std::get<nlohmann::json>(inv.body)["request"]); });
  commands.add("hold", [&](Invocation inv) {
    workers.emplace_back([inv = std::move(inv)]() mutable {
      // Twelve seconds is one more than the page's idle of 11, so the quick echo goes out first
      // and this reply comes about a second later, when a newer context is in use. A round takes
      // about 12 + 11 = 23 seconds and two take 46, within the watchdog's 120.
      std::this_thread::sleep_for(std::chrono::seconds(12));
      inv.responder.resolve({{"held", std::get<nlohmann::json>(inv.body)["request"]["round"]}});
    });
  });
  commands.add("report", [&](Invocation inv) {
    report = std::get<nlohmann::json>(inv.body)["request"];
    inv.responder.resolve(nullptr);
    // The report is already stored, so the outcome does not depend on whether the page still
    // receives its reply.
    handle.exit(0);
  });
  app.set_commands(std::move(commands));
  guint dog = 0;
  auto code = app.run([&](const AppHandle& h, RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) dog = watchdog(h);
  });
  if (dog) g_source_remove(dog);
  for (auto& w : workers) w.join();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(report, nlohmann::json::parse(
                        R"([{"quick":0},{"held":0},{"quick":1},{"held":1},{"last":true}])"));
}

// Expected course: ready, a request with 3 that is prevented, a restart that raises a second
// request with its own code, and then the exit with that code.
TEST(WindowBridge, ExitRequestsCanBePreventedAndCarryTheirCode) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed));
  ASSERT_TRUE(created) << created.error().message;
  std::vector<std::string> seen;
  auto code = created->run([&](const AppHandle& app, RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) {
      seen.emplace_back("ready");
      // Joining here blocks the loop thread, so exit must only leave its request and return; if it
      // waited for the loop, this would deadlock.
      std::thread([app] { app.exit(3); }).join();  // asked from another thread
    } else if (auto* request = std::get_if<ExitRequestedEvent>(&event)) {
      // A request that carries no code would show up as -1.
      seen.push_back("exit-requested " + std::to_string(request->code.value_or(-1)));
      // Only the first request is prevented. Preventing the restart's request as well would keep
      // the loop running.
      if (request->code == 3) {
        request->prevent = true;
        app.restart();
      }
    } else if (auto* exit = std::get_if<ExitEvent>(&event)) {
      seen.push_back("exit " + std::to_string(exit->code));
    }
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, kRestartExitCode);
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit-requested 3", "exit-requested 2147483647",
                                            "exit 2147483647"}));
}

TEST(WindowBridge, ARestartAskedAfterTheLoopEndedIsLeftToTheProgram) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed));
  ASSERT_TRUE(created) << created.error().message;
  auto code = created->run([](const AppHandle& app, RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) app.exit(0);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // Read before the restart call, to show that an ordinary exit does not set the flag.
  EXPECT_FALSE(created->restart_requested());
  // No loop is left to carry it: the process goes on, and the program sees that a restart is due.
  const AppHandle app = created->handle();
  std::thread([app] { app.restart(); }).join();
  EXPECT_TRUE(created->restart_requested());
}

TEST(WindowBridge, SetupFailureStopsTheRun) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed));
  ASSERT_TRUE(created);
  created->set_setup([](const AppHandle& app) -> std::expected<void, std::string> {
    // The main window can already be looked up while the setup hook runs, and an unknown label
    // gives an empty result.
    EXPECT_TRUE(app.window("main").has_value());
    EXPECT_FALSE(app.window("other").has_value());
    return std::unexpected("no data directory");
  });
  bool ready = false;
  auto code = created->run([&](const AppHandle&, RunEvent& event) { ready |= std::holds_alternative<ReadyEvent>(event); });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message, "error encountered during setup hook: no data directory");
  // A failed setup must end the run before the ready event is delivered.
  EXPECT_FALSE(ready);
}

// Answers the first open dialog of the given type as a user would, once it is on screen; looks
// again every 20 ms until then.
void answer_dialog_when_shown(const AppHandle& app, GType type, gint response) {
  // Carries the type and response through GLib's untyped data pointer; a lambda that captures
  // could not be converted to the C callback.
  struct Wanted {
    GType type;
    gint response;
  };
  // GTK may be used only from its own thread, while the callers may be on another, so the search
  // is posted to the loop.
  app.post([type, response] {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        +[](gpointer data) -> gboolean {
          const auto* wanted = static_cast<const Wanted*>(data);
          GList* windows = gtk_window_list_toplevels();
          GtkWidget* found = nullptr;
          for (GList* w = windows; w; w = w->next) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, wanted->type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
              found = GTK_WIDGET(w->data);
            }
          }
          // Frees the list but not the windows in it, which GTK still owns.
          g_list_free(windows);
          // The dialog may not exist yet or may still be hidden; continuing keeps the timer for
          // another look.
          if (!found) return G_SOURCE_CONTINUE;
          gtk_dialog_response(GTK_DIALOG(found), wanted->response);
          return G_SOURCE_REMOVE;
        },
        new Wanted{type, response}, +[](gpointer data) { delete static_cast<Wanted*>(data); });
  });
}

// The second dialog is asked for from the first one's answer, and the second answer exits. The
// final list of exactly two entries thus shows the order and that neither callback ran twice.
TEST(WindowBridge, DialogsAskedFromAnyThreadAnswerOnce) {
  const auto packed = brotli(kPage);
  auto created = Application::create(test_config(packed));
  ASSERT_TRUE(created);
  std::vector<std::string> answers;
  std::vector<std::thread> askers;
  auto code = created->run([&](const AppHandle& app, RunEvent& event) {
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    askers.emplace_back([app, &answers] {
      show_file_dialog(app, {FileDialogKind::OpenFiles, "Choose files to upload", "main"},
                       [app, &answers](FileDialogAnswer answer) {
                         answers.push_back(answer ? "files" : "files cancelled");
                         show_message_dialog(app, {"Quorvane", "Quorvane is already running.", MessageLevel::Info,
                                                   MessageButtons::Ok, ""},
                                             [app, &answers](bool ok) {
                                               answers.push_back(ok ? "message ok" : "message dismissed");
                                               app.exit(0);
                                             });
                         // Looks for a different dialog type from the earlier search, so the file
                         // chooser cannot be taken for the message if it is still closing.
                         answer_dialog_when_shown(app, GTK_TYPE_MESSAGE_DIALOG, GTK_RESPONSE_OK);
                       });
      // Reached while the dialog is still unanswered, so showing it must not block the asking
      // thread.
      answer_dialog_when_shown(app, GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL);
    });
  });
  for (auto& t : askers) t.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(answers, (std::vector<std::string>{"files cancelled", "message ok"}));
}

}  // namespace
}  // namespace qv::webview
