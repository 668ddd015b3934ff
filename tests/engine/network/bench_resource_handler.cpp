// Measures pages and bodies served by a resource handler and by a scheme handler factory
// against the same files served by a plain local HTTP server, in one run of one Chromium.
//
//   bench_resource_handler.exe [rounds] [pages|bodies]
//
// The second argument limits the run to the page loads or to the bodies.
// Page loads: one HTML page with 12 subresources (scripts, style sheets, pictures), loaded
// |rounds| times per source, interleaved; the time is the page's own navigation timing (start to
// the end of the load event). Bodies: one 1 MB and one 5 MB body fetched by page script, timed
// in the page. The handler's answers are measured both ways the engine sends them: whole
// (Fetch.fulfillRequest) and streamed (the engine's loopback stream server).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_scheme.h"
#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_handlers.h"
#include "net_test_page.h"
#include "net_test_server.h"
#include "src/net/net_resource_loader.h"
#include "src/net/net_stream_server.h"

namespace {

using dzengine::Json;

// Builds one set of files in memory and times how a page receives them over four routes: a local
// HTTP server, the client's resource handler, and a scheme handler factory under an http domain
// and under a custom scheme. main owns the file map, and the server, the handler callback and both
// factories read that same map, so the sources differ in route and not in content. The two Measure
// functions drive one page through the sources, collect samples in Stats and print the results.
// The bodies run also flips a global streaming limit of the resource loader, so it sets that limit
// before loading each source's page.
struct File {
  std::string mime;
  std::string body;
};

// The page and everything it loads, by path.
std::map<std::string, File> MakeSite() {
  // The links in the HTML are relative (substr(1) drops the leading slash), so whichever origin
  // served index.html also receives the requests for its 3 style sheets, 4 scripts and 5 pictures.
  std::map<std::string, File> site;
  std::string html = "<!doctype html><html><head><title>bench</title>";
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/style" + std::to_string(i) + ".css";
    html += "<link rel='stylesheet' href='" + path.substr(1) + "'>";
    std::string css;
    // Naming each rule after the current length keeps the names distinct: the first is .c0 and,
    // being 37 characters long, makes the next one .c37. The loop stops at the first rule that
    // reaches 10 KB, so the file ends slightly above that size. The scripts below are built the
    // same way, with v0 followed by v12.
    while (css.size() < 10 * 1024)
      css += ".c" + std::to_string(css.size()) + " { color: #123456; margin: 1px; }\n";
    site[path] = {"text/css", css};
  }
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/script" + std::to_string(i) + ".js";
    html += "<script src='" + path.substr(1) + "'></script>";
    std::string js;
    while (js.size() < 30 * 1024)
      js += "var v" + std::to_string(js.size()) + " = " + std::to_string(js.size()) + ";\n";
    site[path] = {"application/javascript", js};
  }
  html += "</head><body>";
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/image" + std::to_string(i) + ".png";
    html += "<img src='" + path.substr(1) + "'>";
    // A real picture followed by padding (browsers ignore data after the end chunk).
    site[path] = {"image/png", nettest::TinyPng() + nettest::TestPattern(20 * 1024)};
  }
  std::string text;
  while (text.size() < 10 * 1024)
    text += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>";
  html += text + "</body></html>";
  site["/index.html"] = {"text/html", html};
  // The 1-byte file has almost nothing to transfer, so its fetch time shows the cost of a request;
  // the two files below show throughput.
  site["/1b.bin"] = {"application/octet-stream", "x"};
  site["/1mb.bin"] = {"application/octet-stream", nettest::TestPattern(1024 * 1024)};
  site["/5mb.bin"] = {"application/octet-stream", nettest::TestPattern(5 * 1024 * 1024)};
  return site;
}

std::string PathOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  const size_t slash = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  return path.substr(0, path.find_first_of("?#"));
}

// Shared by the client's callback and the factories, so both routes answer from the same lookup.
// An unknown path gets a 404 handler instead of null, which keeps the request from going on to the
// network.
CefRefPtr<CefResourceHandler> HandlerFor(const std::map<std::string, File>& site,
                                         const std::string& url) {
  auto it = site.find(PathOf(url));
  if (it == site.end())
    return new nettest::BufferHandler(404, "text/plain", "missing");
  return new nettest::BufferHandler(200, it->second.mime, it->second.body, true);
}

class SiteFactory : public CefSchemeHandlerFactory {
 public:
  explicit SiteFactory(const std::map<std::string, File>* site) : site_(site) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>,
                                       const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    return HandlerFor(*site_, request->GetURL().ToString());
  }

 private:
  // Not owned: the map must outlive the factory. main declares it ahead of everything that uses it
  // and clears the factories before it returns.
  const std::map<std::string, File>* site_;
  IMPLEMENT_REFCOUNTING(SiteFactory);
};

// Samples of one source in one unit: milliseconds for page loads and the 1-byte fetch, MB/s for
// the larger bodies. All three results are 0 when there are no samples, so a source whose rounds
// all failed still prints a row.
struct Stats {
  std::vector<double> samples;
  double Median() const {
    if (samples.empty())
      return 0;
    // Sorts a copy, because the method is const and the samples keep their order of arrival.
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // With 15 samples this is index 7, the exact middle; with an even count it is the upper of the
    // two middle values, such as index 2 of 4.
    return sorted[sorted.size() / 2];
  }
  // The largest sample is the best one only for rates; for times it would be the slowest.
  double Best() const {
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  }
  double Mean() const {
    double sum = 0;
    for (double s : samples)
      sum += s;
    return samples.empty() ? 0 : sum / samples.size();
  }
};

// Loads |url| and gives the page's navigation time in ms (negative on failure).
double TimedLoad(nettest::TestPage& page, const std::string& url) {
  if (!page.Load(url))
    return -1;
  // loadEventEnd stays 0 until the load event has finished, so the script looks again every 5 ms.
  // The polling does not distort the result, since both ends of the interval come from the
  // browser's own timing entry.
  Json value = page.Evaluate(
      "new Promise(done => { const read = () => { const n = "
      "performance.getEntriesByType('navigation')[0]; if (n && n.loadEventEnd > 0) "
      "done(n.loadEventEnd - n.startTime); else setTimeout(read, 5); }; read(); })");
  return value.is_number() ? value.get<double>() : -1;
}

// Fetches |path| from the page and gives the time in ms until the whole body is there
// (negative on failure or a wrong body).
double TimedFetch(nettest::TestPage& page, const std::string& path, const std::string& body) {
  // The path has no host, so the request goes to the origin of the page loaded last; callers must
  // load the source's page first. The random query and no-store keep a cached answer from being
  // timed. The clock is read before the hash loop, so checking the bytes is not part of the time,
  // and ">>> 0" keeps the hash unsigned for the comparison with Fnv1a.
  Json value = page.Evaluate(
      "(async () => { const t = performance.now(); const r = await fetch('" + path +
          "?' + Math.random(), {cache: 'no-store'}); const b = new Uint8Array(await "
          "r.arrayBuffer()); "
          "const ms = performance.now() - t; let h = 0x811c9dc5; for (let i = 0; i < b.length; "
          "i++) "
          "{ h ^= b[i]; h = Math.imul(h, 0x01000193) >>> 0; } return [b.length, h, ms]; })()",
      120000);
  if (!value.is_array() || value[0].get<size_t>() != body.size() ||
      value[1].get<uint32_t>() != nettest::Fnv1a(body))
    return -1;
  return value[2].get<double>();
}

// The same as a rate in MB/s.
double TimedBody(nettest::TestPage& page, const std::string& path, const std::string& body) {
  const double ms = TimedFetch(page, path, body);
  // 5 MB in 50 ms gives 5 / 0.05 = 100 MB/s. A time of 0 is treated like a failure, which avoids a
  // division by zero.
  return ms > 0 ? (body.size() / (1024.0 * 1024.0)) / (ms / 1000.0) : -1;
}

// Page loads from every source, interleaved; false when a load failed.
bool MeasurePageLoads(nettest::TestPage& page, const std::string& network_base, int rounds) {
  bool ok = true;
  struct Source {
    const char* name;
    std::string base;
  } sources[] = {
      {"network (local HTTP server)", network_base},
      {"resource handler", "http://handler.test"},
      {"scheme factory (http domain)", "http://factory.test"},
      {"scheme factory (custom scheme)", "benchapp://files"},
  };
  const std::string custom_stand_in = "https://files.benchapp.dzscheme.invalid";
  std::map<std::string, Stats> loads;
  // One untimed load per source, so that first-use costs stay out of round 0. Its result is
  // ignored.
  for (auto& source : sources)
    TimedLoad(page, source.base == "benchapp://files" ? custom_stand_in + "/index.html"
                                                      : source.base + "/index.html");  // warm
  for (int round = 0; round < rounds; ++round) {
    // Going through all sources within a round spreads a slow phase of the machine over them
    // instead of charging it to one.
    for (auto& source : sources) {
      const std::string url = source.base == "benchapp://files"
                                  ? custom_stand_in + "/index.html?" + std::to_string(round)
                                  : source.base + "/index.html?" + std::to_string(round);
      const double ms = TimedLoad(page, url);
      // A failed load adds no sample, so -1 never enters the median, but it makes the function
      // return false once the remaining rounds are done.
      if (ms < 0) {
        fprintf(stderr, "load of %s failed\n", url.c_str());
        ok = false;
        continue;
      }
      loads[source.name].samples.push_back(ms);
    }
  }
  printf("Page with 12 subresources (%d rounds), navigation start to load end:\n", rounds);
  // The first entry of sources is the baseline for the ratios, so the network source must stay
  // first. With a network median of 30 ms, a source at 45 ms prints 1.50x; without a baseline the
  // ratio prints as 0.
  const double network = loads[sources[0].name].Median();
  for (auto& source : sources) {
    const Stats& stats = loads[source.name];
    printf("  %-32s median %7.1f ms  mean %7.1f ms  (%.2fx network)\n", source.name, stats.Median(),
           stats.Mean(), network > 0 ? stats.Median() / network : 0);
  }
  return ok;
}

// Small and big bodies from every source; false when one failed or arrived wrong.
bool MeasureBodies(nettest::TestPage& page,
                   const std::string& network_base,
                   const std::map<std::string, File>& site,
                   int rounds) {
  bool ok = true;
  struct BodyRun {
    const char* name;
    std::string base;
    bool stream;
  } body_runs[] = {
      {"network (local HTTP server)", network_base, true},
      {"resource handler, streamed", "http://handler.test", true},
      {"resource handler, whole", "http://handler.test", false},
      {"scheme factory, streamed", "http://factory.test", true},
  };
  printf("A 1-byte body fetched by the page (%d rounds), request to end of body:\n", rounds);
  for (auto& run : body_runs) {
    // Set before the page load so that the page and its fetches are answered under the same mode.
    // The setting is global and stays until the next assignment.
    dzengine::ResourceLoader::limits().allow_stream = run.stream;
    if (!page.Load(run.base + "/index.html")) {
      ok = false;
      continue;
    }
    Stats stats;
    TimedFetch(page, "/1b.bin", "x");
    for (int round = 0; round < rounds; ++round) {
      const double ms = TimedFetch(page, "/1b.bin", "x");
      if (ms >= 0)
        stats.samples.push_back(ms);
    }
    printf("  %-32s median %7.2f ms  mean %7.2f ms\n", run.name, stats.Median(), stats.Mean());
  }
  dzengine::ResourceLoader::limits().allow_stream = true;
  for (const char* path : {"/1mb.bin", "/5mb.bin"}) {
    printf("Body %s fetched by the page (%d rounds), MB/s:\n", path, rounds);
    // at() is needed on a const map and throws for an unknown key, so each path in this list must
    // also be created by MakeSite.
    const std::string& body = site.at(path).body;
    for (auto& run : body_runs) {
      dzengine::ResourceLoader::limits().allow_stream = run.stream;
      if (!page.Load(run.base + "/index.html")) {
        ok = false;
        continue;
      }
      TimedBody(page, path, body);  // warm
      Stats stats;
      for (int round = 0; round < rounds; ++round) {
        const double rate = TimedBody(page, path, body);
        if (rate < 0) {
          fprintf(stderr, "%s from %s failed or arrived wrong\n", path, run.name);
          ok = false;
          continue;
        }
        stats.samples.push_back(rate);
      }
      printf("  %-32s median %7.1f MB/s  mean %7.1f MB/s  best %7.1f MB/s\n", run.name,
             stats.Median(), stats.Mean(), stats.Best());
    }
    // Puts streaming back on whatever the last run used, including when that run was skipped by a
    // failed load.
    dzengine::ResourceLoader::limits().allow_stream = true;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that and negative values to one
  // round.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const std::string only = argc > 2 ? argv[2] : "";
  // Each flag tests for the other word, so an absent or unknown second argument runs both parts.
  const bool run_pages = only != "bodies";
  const bool run_bodies = only != "pages";
  nettest::ShowEngineLogIfAsked();
  const std::map<std::string, File> site = MakeSite();

  nettest::TestServer server;
  if (!server.Start())
    return 1;
  // The callback holds site by reference; site is declared before server and is therefore
  // destroyed after it.
  server.Fallback([&](const nettest::HttpRequest& request) {
    auto it = site.find(request.path);
    if (it == site.end())
      return nettest::TextResponse("text/plain", "missing", 404);
    return nettest::TextResponse(it->second.mime, it->second.body);
  });

  CefSettings settings;
  // Chromium's UI loop runs on its own thread, which lets main block while it waits for page loads
  // and scripts.
  settings.multi_threaded_message_loop = 1;
  if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, nullptr)) {
    fprintf(stderr, "Chromium could not be started\n");
    return 1;
  }

  int result = 0;
  {
    CefRefPtr<nettest::TestClient> client = new nettest::TestClient();
    client->get_resource_handler =
        [&](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
      const std::string url = request->GetURL().ToString();
      // Null leaves the request to its normal route, so the network and factory sources are not
      // answered by this handler.
      if (url.find("://handler.test/") == std::string::npos)
        return nullptr;
      return HandlerFor(site, url);
    };
    CefRegisterSchemeHandlerFactory("http", "factory.test", new SiteFactory(&site));
    CefRegisterSchemeHandlerFactory("benchapp", "files", new SiteFactory(&site));

    nettest::TestPage page(client.get());
    if (!page.Open()) {
      fprintf(stderr, "the page could not be opened\n");
      CefShutdown();
      return 1;
    }
    if (run_pages && !MeasurePageLoads(page, server.Url(""), rounds))
      result = 1;
    // Runs even if the page loads failed; either failure makes the exit code 1.
    if (run_bodies && !MeasureBodies(page, server.Url(""), site, rounds))
      result = 1;
    // The page is closed and the factories are dropped while the engine still runs, and the
    // enclosing block releases the client reference before CefShutdown.
    page.Close();
    CefClearSchemeHandlerFactories();
  }
  CefShutdown();
  return result;
}
