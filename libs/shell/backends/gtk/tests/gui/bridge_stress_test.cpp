// The page bridge under load in the real window: many calls answered at once and from other threads
// after a delay, events both ways, reloads while answers are on their way, and a close while some
// still are. RT_BRIDGE_STRESS_DOCUMENTS sets the number of page loads (a longer run by hand).
#include <cstdlib>

#include "gui_fixture.hpp"

namespace shell::gtk::testing {
namespace {

// Loaded `documents` times, reloading itself in between (sessionStorage keeps the tallies). Each
// document starts alike: `lates` calls answered from another thread after up to a second, a burst of
// `bursts` events from a task and `page_events` events that the page sends itself through the bus.
// Every other document then reloads at once, so its answers reach the next document while that one
// waits for answers to calls of the same numbers; the others make `echoes` calls answered while their
// message is handled before they reload. Every answer carries what its call sent, so an answer that
// reached the wrong call counts as wrong. The last document waits for everything, reports, and
// closes the window with answers still on their way.
constexpr const char* kStressPage = R"HTML(<!doctype html><html><head><title>stress</title></head><body>
<script type="module">
const api = window.__RT__;
const config = CONFIG;
const tally = JSON.parse(sessionStorage.getItem('stress') ?? 'null') ?? { document: 0, echoes: 0, wrong: [] };
const last = tally.document === config.documents - 1;
const name = `${tally.document}-${Math.random()}`;
const wrong = (what) => { if (tally.wrong.length < 10) tally.wrong.push(what); };
const reload = () => {
  tally.document += 1;
  sessionStorage.setItem('stress', JSON.stringify(tally));
  location.reload();
};
const late = (count, spread) => Array.from({ length: count }, (_, i) => {
  const value = `${name}:${i}`;
  return api.invoke('late', { delay_ms: Math.floor(Math.random() * spread), value }).then((got) => {
    if (got !== value) wrong({ late: value, got });
    return got === value;
  });
});
try {
  let bursts = 0;
  let page_events = 0;
  // Named after the document: events meant for the one before are not counted here.
  await api.listen(`burst-${name}`, () => { bursts += 1; });
  await api.listen(`page-${name}`, () => { page_events += 1; });
  const lates = late(config.lates, 1000);
  const burst = api.invoke('emit_burst', { event: `burst-${name}`, n: config.bursts });
  const sent = Array.from({ length: config.page_events },
                          (_, i) => api.invoke('event.emit', { event: `page-${name}`, payload: { i } }));
  if (tally.document % 2 === 1) {
    reload();
  } else {
    for (let done = 0; done < config.echoes; done += 1000) {
      await Promise.all(Array.from({ length: Math.min(1000, config.echoes - done) }, (_, i) => {
        const value = { n: done + i, name };
        return api.invoke('echo', value).then((got) => {
          if (got.n === value.n && got.name === name) tally.echoes += 1;
          else wrong({ echo: value, got });
        });
      }));
    }
    if (!last) {
      reload();
    } else {
      const answered = (await Promise.all(lates)).filter((right) => right).length;
      await Promise.all([burst, ...sent]);
      for (const until = Date.now() + 90000; Date.now() < until;) {
        if (bursts === config.bursts && page_events === config.page_events) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await api.invoke('report', { ...tally, lates: answered, bursts, page_events });
      late(200, 300);
      api.invoke('emit_burst', { event: `burst-${name}`, n: 2000 });
      api.invoke('window.close');
    }
  }
} catch (error) {
  api.invoke('report', { error: String(error) });
}
</script></body></html>
)HTML";

TEST_F(GuiTest, ManyCallsEventsAndLateAnswersAcrossReloadsAndACloseNeverCrash) {
  // Odd, so that the last document is one that waits for its answers.
  const char* given = std::getenv("RT_BRIDGE_STRESS_DOCUMENTS");
  const int documents = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) | 1 : 7;
  const int long_documents = documents / 2 + 1;
  const nlohmann::json config{
      {"documents", documents}, {"echoes", 50000}, {"lates", 1000}, {"bursts", 2000}, {"page_events", 1000}};
  std::string page = kStressPage;
  page.replace(page.find("CONFIG"), 6, config.dump());
  (void)write("pages/index.html", page);

  auto host = start(host_args({"--title", "Stress " + identifier_, "--show", "--no-event-lines"}));
  const auto exit_code = host->wait(std::chrono::seconds{60 + 20 * documents});
  ASSERT_EQ(exit_code, 0) << host->errors();
  const auto line = host->wait_line(
      [](const nlohmann::json& candidate) { return candidate.contains("report"); }, std::chrono::seconds{0});
  ASSERT_TRUE(line) << host->errors();
  const auto& report = (*line)["report"];
  EXPECT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report.value("wrong", nlohmann::json::array()), nlohmann::json::array()) << report.dump();
  EXPECT_EQ(report.value("document", -1), documents - 1);
  EXPECT_EQ(report.value("echoes", 0), long_documents * config["echoes"].get<int>());
  EXPECT_EQ(report.value("lates", 0), config["lates"].get<int>());
  EXPECT_EQ(report.value("bursts", 0), config["bursts"].get<int>());
  EXPECT_EQ(report.value("page_events", 0), config["page_events"].get<int>());
  EXPECT_TRUE(
      host->wait_line([](const nlohmann::json& candidate) { return candidate.contains("close_requested"); },
                      std::chrono::seconds{0}));
}

}  // namespace
}  // namespace shell::gtk::testing
