// The loss account of a capture device on made-up timelines: each case plays a
// series of what the capture thread tells the meter, at given times, and lists
// every text the meter gives in order. The device runs at 1000 frames a second
// with a buffer of 4000 frames and a period of 125, so frames read as milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LossMeter.h"

namespace {

using platform::LossMeter;

enum class Did {
  Start,     // the device started streaming
  Starve,    // the queue ran empty; `frames`: what the device held
  Feed,      // buffers came again; `frames`: what the device holds now
  Step,      // a read step begins
  Wait,      // a wait for data from `at` to `to`
  Read,      // a read step got `frames`
  Overrun,   // an overrun at `at`, recovered at `to`
  Suspend,   // a suspend at `at`, recovered at `to`
  Halt,      // stopped on request
  Reopened,  // the device opened again after a failure
};

struct Event {
  Did did;
  int at = 0;  // ms
  LossMeter::Frames frames = 0;
  int to = 0;  // ms
  bool backlog = false;  // a read that got all it asked for: the device may hold more
};

struct Timeline {
  const char* what;
  std::vector<Event> events;
  std::vector<std::string> texts;
  const char* pcmName = "default";
};

LossMeter::TimePoint At(int ms) { return LossMeter::TimePoint{} + std::chrono::milliseconds(ms); }

std::vector<std::string> Play(const Timeline& timeline) {
  LossMeter meter(timeline.pcmName, 1000, At(0));
  meter.SetDeviceBuffer(4000, 125);
  std::vector<std::string> texts;
  for (const Event& e : timeline.events) {
    switch (e.did) {
      case Did::Start:
        meter.Started(At(e.at));
        break;
      case Did::Starve:
        if (meter.Starving(At(e.at))) meter.StarvedWith(e.frames);
        break;
      case Did::Feed:
        EXPECT_TRUE(meter.Starved());
        if (auto note = meter.Fed(e.frames, At(e.at))) texts.push_back(*note);
        EXPECT_FALSE(meter.Starved());
        break;
      case Did::Step:
        meter.StepBegins(At(e.at));
        break;
      case Did::Wait:
        if (meter.WaitHeldUp(At(e.at), At(e.to))) texts.push_back("(held up)");
        break;
      case Did::Read: {
        const LossMeter::Step step = meter.Read(e.frames, At(e.at), !e.backlog);
        if (step.note) texts.push_back(*step.note);
        if (step.lostBecause) texts.push_back(meter.Failed(*step.lostBecause));
        break;
      }
      case Did::Overrun:
      case Did::Suspend:
        meter.Interrupted();
        texts.push_back(meter.Recovered(e.did == Did::Overrun, At(e.at), At(e.to)));
        break;
      case Did::Halt:
        meter.Halted();
        break;
      case Did::Reopened:
        texts.push_back(meter.Back(At(e.at)));
        break;
    }
  }
  return texts;
}

const std::string kFull = "Audio capture overrun on \"default\": about ";

TEST(LossMeterTest, WaitsForAFreeBufferCountLossOnlyOnceTheDeviceRanFull) {
  const Timeline timelines[] = {
      {"a short want, all kept", {{Did::Start, 0}, {Did::Starve, 100, 50}, {Did::Feed, 500, 450}}, {}},
      {"a short want that lost a little, still below a second",
       {{Did::Start, 0}, {Did::Starve, 100, 0}, {Did::Feed, 1050, 3900}},
       {}},
      {"a short want that lost a fifth of a second",
       {{Did::Start, 0}, {Did::Starve, 100, 0}, {Did::Feed, 900, 3900}},
       {}},
      {"a wait of 1.5 s with the device far from full",
       {{Did::Start, 0}, {Did::Starve, 1000, 200}, {Did::Feed, 2500, 1700}},
       {"Audio capture on \"default\" had no free buffer for 1.5 s: about 0.0 s of audio lost"}},
      {"a starving tick repeated keeps the first moment",
       {{Did::Start, 0}, {Did::Starve, 1000, 200}, {Did::Starve, 1500, 700}, {Did::Feed, 2500, 1700}},
       {"Audio capture on \"default\" had no free buffer for 1.5 s: about 0.0 s of audio lost"}},
      {"six seconds: the device kept its four",
       {{Did::Start, 0}, {Did::Starve, 1000, 100}, {Did::Feed, 7000, 4000}},
       {kFull + "2.1 s of audio lost while no buffer was free for 6.0 s"}},
      {"five seconds, full but for one period",
       {{Did::Start, 0}, {Did::Starve, 0, 10}, {Did::Feed, 5000, 3875}},
       {kFull + "1.1 s of audio lost while no buffer was free for 5.0 s"}},
      {"five seconds, the sound server has not handed over the rest yet",
       {{Did::Start, 0}, {Did::Starve, 0, 10}, {Did::Feed, 5000, 3874}},
       {"Audio capture on \"default\" had no free buffer for 5.0 s: about 0.0 s of audio lost"}},
      {"a negative fill level counts as empty",
       {{Did::Start, 0}, {Did::Starve, 0, -32}, {Did::Feed, 4500, 4000}},
       {kFull + "0.5 s of audio lost while no buffer was free for 4.5 s"}},
      {"halted while starving: the next want counts afresh",
       {{Did::Start, 0},
        {Did::Starve, 0, 0},
        {Did::Halt, 3000},
        {Did::Start, 9000},
        {Did::Starve, 9000, 0},
        {Did::Feed, 9200, 200}},
       {}},
  };
  for (const Timeline& t : timelines) EXPECT_EQ(Play(t), t.texts) << t.what;
}

TEST(LossMeterTest, AThreadHeldUpCountsWhatCameAgainstTheClockASecondLonger) {
  const std::string held = "Audio capture on \"default\" was held up for ";
  const Timeline timelines[] = {
      {"a wait of 1.4 s is the device's",
       {{Did::Start, 0}, {Did::Step, 0}, {Did::Wait, 0, 0, 1400}, {Did::Read, 1400, 1400}, {Did::Read, 5000, 3000}},
       {}},
      {"a wait of 3 s, then 2.5 s of audio within the next second",
       {{Did::Start, 0},
        {Did::Step, 0},
        {Did::Wait, 0, 0, 3000},
        {Did::Read, 3200, 1500},
        {Did::Read, 3900, 500},
        {Did::Read, 4000, 500}},
       {"(held up)", held + "3.0 s: about 1.5 s of audio lost"}},
      {"steps 2 s apart, all audio handed over",
       {{Did::Start, 0}, {Did::Step, 0}, {Did::Step, 2000}, {Did::Read, 2000, 2000}, {Did::Read, 3000, 1000}},
       {held + "2.0 s: about 0.0 s of audio lost"}},
      {"steps 1.5 s apart are not a hold-up",
       {{Did::Start, 0}, {Did::Step, 0}, {Did::Step, 1500}, {Did::Read, 1500, 0}, {Did::Read, 4000, 100}},
       {}},
      {"a starving tick between steps is no hold-up",
       {{Did::Start, 0},
        {Did::Step, 0},
        {Did::Starve, 100, 0},
        {Did::Feed, 400, 300},
        {Did::Step, 4000},
        {Did::Read, 4000, 100},
        {Did::Read, 9000, 100}},
       {}},
      {"a hold-up of 20 s whose audio the server kept: counted once the backlog is read",
       {{Did::Start, 0},
        {Did::Step, 0},
        {Did::Wait, 0, 0, 20000},
        {Did::Read, 20500, 8000, 0, true},
        {Did::Read, 21000, 8000, 0, true},
        {Did::Read, 21500, 5500, 0, true},
        {Did::Read, 22000, 600}},
       {"(held up)", held + "20.0 s: about 0.0 s of audio lost"}},
      {"a hold-up restarts the silence limit",
       {{Did::Start, 0},
        {Did::Read, 100, 100},
        {Did::Read, 200, 0},
        {Did::Step, 300},
        {Did::Wait, 300, 0, 2100},
        {Did::Read, 2200, 0},
        {Did::Read, 4000, 0}},
       {"(held up)", held + "1.8 s: about 3.7 s of audio lost"}},
  };
  for (const Timeline& t : timelines) EXPECT_EQ(Play(t), t.texts) << t.what;
}

TEST(LossMeterTest, SilenceOverrunsAndReopeningSayHowLongAndWhichDevice) {
  const Timeline timelines[] = {
      {"no first data for five seconds",
       {{Did::Start, 0}, {Did::Read, 500, 0}, {Did::Read, 5400, 0}, {Did::Read, 5500, 0}},
       {"Audio capture from \"default\" failed (no audio for 5.0 s); reopening it every second"}},
      {"data, then two seconds of nothing",
       {{Did::Start, 0}, {Did::Read, 500, 100}, {Did::Read, 600, 0}, {Did::Read, 2500, 0}, {Did::Read, 2600, 0}},
       {"Audio capture from \"default\" failed (no audio for 2.0 s); reopening it every second"}},
      {"an overrun, counted from the last read",
       {{Did::Start, 0}, {Did::Read, 1000, 1000}, {Did::Overrun, 1700, 0, 1800}},
       {"Audio capture overrun on \"default\": about 0.7 s of audio lost"}},
      {"a suspend, then another overrun counted from the recovery",
       {{Did::Start, 0}, {Did::Read, 1000, 1000}, {Did::Suspend, 3000, 0, 3500}, {Did::Overrun, 3800, 0, 3900}},
       {"Audio capture suspend on \"default\": about 2.0 s of audio lost",
        "Audio capture overrun on \"default\": about 0.3 s of audio lost"}},
      {"lost and back, the gap since the last audio",
       {{Did::Start, 0}, {Did::Read, 1000, 1000}, {Did::Read, 1100, 0}, {Did::Read, 3000, 0}, {Did::Reopened, 6400}},
       {"Audio capture from \"default\" failed (no audio for 2.0 s); reopening it every second",
        "Audio capture from \"default\" is back after about 5.4 s without audio"}},
      {"another device's name in every text",
       {{Did::Start, 0},
        {Did::Read, 1000, 1000},
        {Did::Overrun, 1500, 0, 1600},
        {Did::Starve, 2000, 0},
        {Did::Feed, 8000, 4000},
        {Did::Reopened, 9000}},
       {"Audio capture overrun on \"hw:1,0\": about 0.5 s of audio lost",
        "Audio capture overrun on \"hw:1,0\": about 2.0 s of audio lost while no buffer was free for 6.0 s",
        "Audio capture from \"hw:1,0\" is back after about 7.4 s without audio"},
       "hw:1,0"},
  };
  for (const Timeline& t : timelines) EXPECT_EQ(Play(t), t.texts) << t.what;
}

}  // namespace
