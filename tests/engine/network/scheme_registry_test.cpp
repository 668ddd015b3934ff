// Scheme handler factories, request contexts and their preferences.
#include <gtest/gtest.h>

#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "net_test_env.h"
#include "src/net/base/net_scheme_registry.h"

namespace {

// The comma expression makes the call while this file's globals are initialized, ahead of the test
// bodies; the bool exists only to give the call a place to stand.
const bool kEngine = (nettest::UseEngineThreadsOnly(), true);

// Counts its live instances in an int owned by the test, so the test can tell when the registry
// has dropped its reference.
class CountingFactory : public CefSchemeHandlerFactory {
 public:
  explicit CountingFactory(int* alive) : alive_(alive) { ++*alive_; }
  ~CountingFactory() override { --*alive_; }
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>,
                                       const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return nullptr;
  }

 private:
  // Not owned: the int has to outlive the last reference to the factory, the registry's own
  // included.
  int* alive_;
  IMPLEMENT_REFCOUNTING(CountingFactory);
};

TEST(SchemeRegistryTest, PairsAreReplacedRemovedAndFoundByHostThenScheme) {
  int alive = 0;
  CefRefPtr<CefSchemeHandlerFactory> any_host = new CountingFactory(&alive);
  CefRefPtr<CefSchemeHandlerFactory> first = new CountingFactory(&alive);
  CefRefPtr<CefSchemeHandlerFactory> second = new CountingFactory(&alive);
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("MyApp", "", any_host));
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "Host", first));
  EXPECT_EQ(dzengine::FindSchemeHandlerFactory("myapp", "host"), first);
  // The scheme matches in whatever case it is written, and a host with no pair of its own falls
  // back to any_host.
  EXPECT_EQ(dzengine::FindSchemeHandlerFactory("MYAPP", "other"), any_host);
  // Differs from the earlier pair only in the case of the host, so it replaces that pair instead
  // of adding one.
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", second));
  EXPECT_EQ(dzengine::FindSchemeHandlerFactory("myapp", "host"), second);
  // This was the last reference to the replaced factory: the count goes from 3 to 2, leaving
  // any_host and second.
  first = nullptr;
  EXPECT_EQ(alive, 2);  // the replaced factory was let go
  // A null factory removes the pair, and the lookup for the same host then falls back to any_host.
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", nullptr));
  EXPECT_EQ(dzengine::FindSchemeHandlerFactory("myapp", "host"), any_host);
  EXPECT_TRUE(dzengine::HasSchemeHandlerFactory("myapp"));
  EXPECT_FALSE(dzengine::HasSchemeHandlerFactory("myap"));
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory("", "x", second));
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory("1bad", "x", second));
  // Clearing also gives up the registry's references, so the two pointers dropped below are the
  // last and the count reaches 0.
  EXPECT_TRUE(CefClearSchemeHandlerFactories());
  EXPECT_EQ(dzengine::FindSchemeHandlerFactory("myapp", "x"), nullptr);
  any_host = nullptr;
  second = nullptr;
  EXPECT_EQ(alive, 0);
}

class InitializedHandler : public CefRequestContextHandler {
 public:
  void OnRequestContextInitialized(CefRefPtr<CefRequestContext> context) override {
    on_ui = CefCurrentlyOn(TID_UI);
    seen = context;
  }
  std::atomic<bool> on_ui{false};
  CefRefPtr<CefRequestContext> seen;
  IMPLEMENT_REFCOUNTING(InitializedHandler);
};

TEST(RequestContextTest, CreatedContextsShareTheGlobalStorageAndAreInitializedOnUi) {
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->IsGlobal());
  EXPECT_TRUE(global->IsSame(CefRequestContext::GetGlobalContext()));
  CefRefPtr<InitializedHandler> handler = new InitializedHandler();
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(global, handler);
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->IsGlobal());
  EXPECT_FALSE(context->IsSame(global));
  EXPECT_TRUE(context->IsSharingWith(global));
  EXPECT_EQ(context->GetHandler(), handler);
  EXPECT_TRUE(nettest::WaitUntil([&] { return handler->seen != nullptr; }));
  EXPECT_TRUE(handler->on_ui);
  EXPECT_EQ(handler->seen, context);
  EXPECT_EQ(CefRequestContext::CreateContext(nullptr, handler), nullptr);
  // The context holds the handler and the handler holds the context through seen; clearing seen
  // breaks that cycle, which would keep both alive.
  handler->seen = nullptr;
}

TEST(RequestContextTest, KnownPreferencesAreStoredAndUnknownOnesRefused) {
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), nullptr);
  const char kPlugins[] = "profile.default_content_setting_values.plugins";
  struct Outcome {
    bool ok = false;
    std::string error;
  };
  // Makes the call on the UI thread, where preferences may be set, and brings the result back. The
  // task writes into outcome by reference, so RunOn has to return only after the task has run.
  auto set = [&](const std::string& name, CefRefPtr<CefValue> value) {
    Outcome outcome;
    EXPECT_TRUE(nettest::RunOn(TID_UI, [&] {
      CefString error;
      outcome.ok = context->SetPreference(name, value, error);
      outcome.error = error.ToString();
    }));
    return outcome;
  };
  CefRefPtr<CefValue> two = CefValue::Create();
  two->SetInt(2);
  EXPECT_TRUE(context->HasPreference(kPlugins));
  EXPECT_TRUE(context->CanSetPreference(kPlugins));
  Outcome outcome = set(kPlugins, two);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(context->GetPreference(kPlugins)->GetInt(), 2);
  // The storage is shared: the global context sees the value too.
  EXPECT_EQ(CefRequestContext::GetGlobalContext()->GetPreference(kPlugins)->GetInt(), 2);

  outcome = set("no.such.preference", two);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Trying to modify an unregistered preference");
  EXPECT_FALSE(context->HasPreference("no.such.preference"));
  EXPECT_EQ(context->GetPreference("no.such.preference"), nullptr);

  CefRefPtr<CefValue> text = CefValue::Create();
  text->SetString("x");
  outcome = set(kPlugins, text);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("type"), std::string::npos);

  // A null value drops the 2 set above, so the default of 1 shows again, also in the storage
  // shared with the global context.
  EXPECT_TRUE(set(kPlugins, nullptr).ok);  // back to the default
  EXPECT_EQ(context->GetPreference(kPlugins)->GetInt(), 1);

  // Off the UI thread the call is refused, as CEF refuses it.
  CefString error;
  EXPECT_FALSE(context->SetPreference(kPlugins, two, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
