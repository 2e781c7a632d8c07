// A behaviour event into the behaviour task's ring (the report built and
// serialised once, with its time and uuid, the ring's oldest overwritten)
// against the serialisation of the same report alone, and, for comparison,
// against building the report from the event and serialising it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "marl/base/module/module_manager.h"
#include "marl/event_track/buried_point_task.h"
#include "marl/event_track/buried_point_vocabulary.h"
#include "schema/zdata_ingestion_behaviors.pb.h"

namespace {

namespace words = marl::event_track;

const marl::event_track::BuriedPointEvent& Event() {
  static const marl::event_track::BuriedPointEvent event{
      words::BuriedPointScenes::joinMeeting,
      words::BuriedPointKeyId::joinMeetingResult,
      {{words::BuriedPointAttributesKey::isSuccess, words::BuriedPointAttributesValue::boolFalse},
       {words::BuriedPointAttributesKey::failReason, words::BuriedPointAttributesValue::notLoginJoinMeeting},
       {words::BuriedPointAttributesKey::isCameraOpen, words::BuriedPointAttributesValue::boolTrue}}};
  return event;
}

void UploadIntoTheRing(benchmark::State& state) {
  marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)),
                                                        std::make_shared<beamora::testing::FakeDevman>());
  // Not started: its timer has no pass to run, so the ring is the bench's alone.
  auto task = std::make_shared<marl::common::event_track::BuriedPointTask>();
  for (auto _ : state) task->UploadBuriedPointEvent(Event());
  benchmark::DoNotOptimize(task->Queued());
  marl::base::module::ModuleManager::GetInstance()->Clear();
}

// The event's report with a fixed time and uuid.
void Fill(com::corvane::zdata::ingestion::behaviors::BehaviorsEventReport& report) {
  const auto& event = Event();
  report.set_event_time(1700000000000LL);
  report.set_event_uuid("5f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  report.set_event_scenes(event.scenes);
  report.set_event_keyid(event.keyId);
  for (const auto& [key, value] : event.attributes) (*report.mutable_event_attributes())[key] = value;
}

void SerializeAlone(benchmark::State& state) {
  com::corvane::zdata::ingestion::behaviors::BehaviorsEventReport report;
  Fill(report);
  std::string out;
  for (auto _ : state) {
    report.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
}

// For comparison: the report built from the event and serialised, each
// time, as the ring's entry needs at the least.
void BuildAndSerializeAlone(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    com::corvane::zdata::ingestion::behaviors::BehaviorsEventReport report;
    Fill(report);
    report.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(UploadIntoTheRing)->UseRealTime()->MinTime(0.5);
BENCHMARK(SerializeAlone)->UseRealTime()->MinTime(0.5);
BENCHMARK(BuildAndSerializeAlone)->UseRealTime()->MinTime(0.5);

// The three run in turns, several times (flags given later override these);
// the ratios are of the medians.
int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=7";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {repetitions, interleaving, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto name = [](const std::string& run) {
    const std::string median = run + "_median";
    return beamora::testing::RatioReporter::Times().count(median) ? median : run;
  };
  beamora::testing::PrintRatio("a behaviour event into the ring vs serialising it alone",
                               name("UploadIntoTheRing/min_time:0.500/real_time"),
                               name("SerializeAlone/min_time:0.500/real_time"), 1.3);
  beamora::testing::PrintRatio("a behaviour event into the ring vs building and serialising it alone",
                               name("UploadIntoTheRing/min_time:0.500/real_time"),
                               name("BuildAndSerializeAlone/min_time:0.500/real_time"), "none, for comparison");
  benchmark::Shutdown();
  return 0;
}
