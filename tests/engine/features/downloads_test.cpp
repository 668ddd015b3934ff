// Downloads against real Chromium: the handler chooses the path, the file lands there with the
// right bytes; without Continue the download is cancelled; the save dialog path.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/chromium_test_support.h"
#include "feature_test_page.h"
#include "src/threads/engine_threads.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {
namespace {

// The pattern repeats only after 251 bytes, as 251 is prime and does not divide 7919: it runs 0,
// 138, 25, 163 and so on. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit
// int. At 200000 bytes the body needs more than one 65536-byte read in ReadFileBytes.
std::string Payload() {
  std::string bytes;
  for (int i = 0; i < 200000; ++i)
    bytes.push_back(static_cast<char>((i * 7919) % 251));
  // Index 10 would otherwise hold 79190 % 251 = 125. The extra NUL near the start would cut the
  // body short wherever it was handled as a C string.
  bytes[10] = '\0';
  return bytes;
}

// A file that cannot be opened reads as empty, so a comparison with Payload() fails instead of the
// helper. Sharing is for reading only, so the open also fails while another handle still has the
// file open for writing.
std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  std::string out;
  char buffer[65536];
  DWORD read = 0;
  // A successful read of zero bytes marks the end of the file. The payload takes three full
  // buffers and a last read of 3392 bytes.
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    out.append(buffer, read);
  CloseHandle(file);
  return out;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Plain values copied out of a CefDownloadItem inside the callback, so the test thread can inspect
// the history without touching the item.
struct Update {
  bool in_progress = false;
  bool complete = false;
  bool canceled = false;
  int64_t received = 0;
  int64_t total = 0;
  std::wstring full_path;
};

class DownloadsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    server_->SetHtml("/page.html", HtmlPage("<a id=\"d\" href=\"/file.bin\">file</a>"));
    HttpResponse file;
    file.content_type = "application/x-dz-test";
    file.body = Payload();
    // The quotes keep the space inside the file name; the first test expects exactly this name as
    // the suggestion.
    file.headers.emplace_back("Content-Disposition", "attachment; filename=\"report 1.bin\"");
    server_->Set("/file.bin", file);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    client_ = new TestClient();
    // Installed before the page exists, so no update can be missed. The values are read from the
    // item before the lock is taken, which keeps the lock short against the polling in Updates().
    client_->on_download_updated = [this](CefRefPtr<CefDownloadItem> item,
                                          CefRefPtr<CefDownloadItemCallback>) {
      Update update;
      update.in_progress = item->IsInProgress();
      update.complete = item->IsComplete();
      update.canceled = item->IsCanceled();
      update.received = item->GetReceivedBytes();
      update.total = item->GetTotalBytes();
      update.full_path = item->GetFullPath().ToWString();
      std::lock_guard<std::mutex> lock(mutex_);
      updates_.push_back(update);
    };
    TestPage::Options options;
    options.client = client_.get();
    page_ = TestPage::Create(options);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_->Navigate(server_->Url("/page.html")));
  }
  // The page has to go before the other members: by declaration order updates_ and mutex_ would be
  // destroyed ahead of page_, while the download callback still uses both through this.
  void TearDown() override { page_.reset(); }

  void StartDownload() { page_->Eval("document.getElementById('d').click(); true"); }

  std::vector<Update> Updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
  }
  // Searches the whole history and accepts either outcome, so a caller must still check whether
  // the download completed or was canceled.
  bool Ended() {
    for (const auto& update : Updates()) {
      if (update.complete || update.canceled)
        return true;
    }
    return false;
  }

  static TestHttpServer* server_;
  CefRefPtr<TestClient> client_;
  std::unique_ptr<TestPage> page_;
  testing_chromium::ScratchDir scratch_;
  std::mutex mutex_;
  std::vector<Update> updates_;
};

TestHttpServer* DownloadsTest::server_ = nullptr;

TEST_F(DownloadsTest, FileLandsAtTheChosenPathWithItsBytes) {
  // The test does not create "new folder" itself, so the download has to cope with a target folder
  // that is not there yet.
  const std::wstring target = scratch_.windows_path() + L"\\new folder\\saved copy.bin";
  std::string url, suggested, mime;
  int64_t total = 0;
  // The locals captured by reference are filled before Continue is called, and the test reads them
  // only after Ended() is true.
  client_->on_before_download = [&](CefRefPtr<CefDownloadItem> item, const CefString& name,
                                    CefRefPtr<CefBeforeDownloadCallback> callback) {
    url = item->GetURL().ToString();
    suggested = name.ToString();
    mime = item->GetMimeType().ToString();
    total = item->GetTotalBytes();
    EXPECT_EQ(item->GetSuggestedFileName().ToString(), suggested);
    EXPECT_TRUE(item->IsInProgress());
    // Continued later, from another thread.
    CefRefPtr<CefBeforeDownloadCallback> keep = callback;
    // The callback and the path are captured by value because the handler returns while this
    // detached thread sleeps; the reference in keep holds the callback until Continue.
    std::thread([keep, target] {
      Sleep(50);
      keep->Continue(target, false);
    }).detach();
  };
  StartDownload();
  ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 30000));
  EXPECT_EQ(url, server_->Url("/file.bin"));
  EXPECT_EQ(suggested, "report 1.bin");
  EXPECT_FALSE(mime.empty());
  const std::vector<Update> updates = Updates();
  ASSERT_FALSE(updates.empty());
  // The completed state must be the final update: a progress report arriving after it would fail
  // the checks below.
  const Update& last = updates.back();
  EXPECT_TRUE(last.complete);
  EXPECT_FALSE(last.in_progress);
  EXPECT_EQ(last.full_path, target);
  EXPECT_EQ(last.received, static_cast<int64_t>(Payload().size()));
  EXPECT_EQ(last.total, static_cast<int64_t>(Payload().size()));
  EXPECT_EQ(ReadFileBytes(target), Payload());
  EXPECT_TRUE(client_->ui_thread_checks_ok);
}

TEST_F(DownloadsTest, WithoutContinueTheDownloadIsCancelled) {
  std::atomic<int> asked{0};
  std::atomic<bool> canceled{false};
  auto connection = page_->connection();
  dzengine::EventFilter filter;
  filter.method = "Browser.downloadProgress";
  // The client is expected to get no updates here, so Ended() cannot serve and the test watches
  // the protocol event instead. The listener is added before the click so the event cannot slip
  // past, and the flag is atomic because the event arrives on the transport thread.
  const auto listener = connection->AddEventListener(
      filter, dzengine::CallbackThread::kTransport, [&](const dzengine::DevToolsEvent& event) {
        if (event.params.value("state", "") == "canceled")
          canceled = true;
      });
  // The callback is neither called nor kept, so its reference is dropped when the handler returns.
  client_->on_before_download = [&](CefRefPtr<CefDownloadItem>, const CefString&,
                                    CefRefPtr<CefBeforeDownloadCallback>) { ++asked; };
  StartDownload();
  EXPECT_TRUE(WaitUntil([&] { return canceled.load(); }, 30000));
  // The listener refers to the local canceled, so it is removed before the test returns.
  connection->RemoveListener(listener);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Updates().empty());
  EXPECT_FALSE(FileExists(scratch_.windows_path() + L"\\report 1.bin"));
}

TEST_F(DownloadsTest, SaveDialogChoosesTheTarget) {
  const std::wstring proposed = scratch_.windows_path() + L"\\proposed.bin";
  const std::wstring chosen = scratch_.windows_path() + L"\\chosen.bin";
  client_->on_before_download = [&](CefRefPtr<CefDownloadItem>, const CefString&,
                                    CefRefPtr<CefBeforeDownloadCallback> callback) {
    callback->Continue(proposed, true);
  };
  StartDownload();
  // The save dialog of the UI thread, with the proposed name in its file name box.
  HWND dialog = nullptr;
  HWND name_box = nullptr;
  // The dialog window can show up before its controls exist, so each round looks for both again
  // and succeeds only once a file name box is found.
  ASSERT_TRUE(WaitUntil(
      [&] {
        dialog = WaitForUiThreadWindow(L"#32770", 100);
        if (!dialog)
          return false;
        name_box = GetDlgItem(dialog, 0x047c);  // the file name combo box
        if (!name_box)
          name_box = GetDlgItem(dialog, 0x0480);  // or edit
        return name_box != nullptr;
      },
      20000));
  wchar_t shown[MAX_PATH] = {};
  GetWindowTextW(name_box, shown, MAX_PATH);
  EXPECT_EQ(std::wstring(shown), L"proposed.bin");
  // SendMessageW returns after the text is set, so the new name is in place before the OK click is
  // handled. That click is posted, so the test does not block while the dialog closes.
  SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 30000));
  EXPECT_TRUE(Updates().back().complete);
  EXPECT_EQ(Updates().back().full_path, chosen);
  EXPECT_EQ(ReadFileBytes(chosen), Payload());
  EXPECT_FALSE(FileExists(proposed));
}

}  // namespace
}  // namespace features_test
