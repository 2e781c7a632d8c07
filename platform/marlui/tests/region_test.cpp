/*
 * Checks the region registry: actions registered by name, ordered entries for each region, and
 * helpers that do the work when an action is triggered. Reading a region looks up each entry's
 * name among the registered actions; triggering passes a QVariant source to the newest helper of
 * that name and runs its DoJudgerAction. Helpers enter the registry when constructed and leave it
 * when destroyed, so their lifetime decides what a trigger finds. The managers are singletons that
 * outlive a single test, so the names made up here start with "rt" and a region is cleared before
 * it is filled.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "marlui/region_config.h"
#include "marlui/zx_event_bus.h"

namespace {

REGION_ACTION_SINGLE_DATA Action(const QString& name, const QString& text = {}) {
  REGION_ACTION_SINGLE_DATA data;
  data.actionName = name;
  data.text = text;
  return data;
}

// Notes the source at each run, so the value can still be checked after the helper has dropped it.
class RecordingHelper : public CRegionConfigActionHelper {
 public:
  using CRegionConfigActionHelper::CRegionConfigActionHelper;
  void DoJudgerAction() override { seen.push_back(getSource()); }
  // Counts the call and still passes it to the base class, which does the real clearing.
  void ClearSource() override {
    ++clears;
    CRegionConfigActionHelper::ClearSource();
  }
  std::vector<QVariant> seen;
  int clears = 0;
};

TEST(RegionTest, RegionsKeepEntryOrderAndResolveActions) {
  CRegionConfigMgr* mgr = CRegionConfigMgr::getInstance();
  modRegionConfigReg_RegisterRegionAction(Action("rt_a", "A"));
  modRegionConfigReg_RegisterRegionAction(Action("rt_b", "B"));
  mgr->ClearActionForRegion("rt.view.bar");
  mgr->AddActionForRegion("rt.view.bar", "rt_b");
  // No action of this name is registered here, so resolving has to pass the entry through by name.
  mgr->AddActionForRegion("rt.view.bar", "menu_seperator");
  REGION_ACTION_REGISTER_DATA withValue("rt_a");
  withValue.bHasValue3 = true;
  withValue.strValue3 = "profile";
  mgr->AddActionForRegion("rt.view.bar", withValue);

  const auto all = mgr->GetAllActionInRegion();
  ASSERT_TRUE(all.contains("rt.view.bar"));
  const QVector<REGION_ACTION_REGISTER_DATA> entries = all.value("rt.view.bar").GetAction();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].actionName, "rt_b");
  // The whole entry is compared, so its extra value has to survive along with the name.
  EXPECT_EQ(entries[2], withValue);

  QVector<REGION_ACTION_SINGLE_DATA> actions;
  ASSERT_TRUE(modRegionConfig_GetRegionByName("rt.view.bar", actions));
  // The entries were added as rt_b, the separator and rt_a, so the texts come out as "B" at index
  // 0 and "A" at index 2: order of adding, not of registering.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0].text, "B");
  EXPECT_EQ(actions[1].actionName, "menu_seperator") << "an unregistered entry keeps its name";
  EXPECT_EQ(actions[2].text, "A");
  EXPECT_FALSE(modRegionConfig_GetRegionByName("rt.view.none", actions));

  mgr->ClearActionForRegion("rt.view.bar");
  // A cleared region is still known: the call succeeds and empties the list, which held three
  // actions before. Only a name never used gives false.
  ASSERT_TRUE(modRegionConfig_GetRegionByName("rt.view.bar", actions));
  EXPECT_TRUE(actions.isEmpty());

  modRegionConfig_SetExtraDataForRegion("rt.view.bar", QVariant(false));
  // The type is checked, not just the value, so a bool must not come back as text or a number.
  EXPECT_EQ(mgr->GetExtraDataForRegion("rt.view.bar").userType(), QMetaType::Bool);
  modRegionConfig_RegisterActionToGroup("rt_a", "rt_group");
  // Registering twice on purpose: a group holds an action once.
  modRegionConfig_RegisterActionToGroup("rt_a", "rt_group");
  EXPECT_EQ(CRegionConfigActionMgr::getInstance()->GetGroupActions("rt_group"), QStringList{"rt_a"});
}

TEST(RegionTest, ReRegisteringReplacesAndSignalsOnlyOnChange) {
  QSignalSpy spy(CRegionConfigActionMgr::getInstance(), &CRegionConfigActionMgr::SignalOnActionDataChange);
  REGION_ACTION_SINGLE_DATA data = Action("rt_replace", "one");
  EXPECT_FALSE(modRegionConfig_IsActionExist("rt_replace"));
  modRegionConfigReg_RegisterRegionAction(data);
  EXPECT_TRUE(modRegionConfig_IsActionExist("rt_replace"));
  modRegionConfigReg_RegisterRegionAction(data);
  // Neither the first registration nor a repeat with equal data signals; only changed data does.
  EXPECT_EQ(spy.count(), 0);
  data.text = "two";
  modRegionConfigReg_RegisterRegionAction(data);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "rt_replace");
  REGION_ACTION_SINGLE_DATA read;
  ASSERT_TRUE(CRegionConfigActionMgr::getInstance()->GetAction("rt_replace", read));
  EXPECT_EQ(read.text, "two");
  modRegionConfigReg_UnRegisterRegionAction("rt_replace");
  EXPECT_FALSE(modRegionConfig_IsActionExist("rt_replace"));
  // One signal for the changed text and one for the removal.
  EXPECT_EQ(spy.count(), 2);

  data.reset();
  EXPECT_EQ(data, REGION_ACTION_SINGLE_DATA{});
}

// What a clear time should lead to: whether the source is still there after the trigger, and how
// many clears the unregistering itself causes.
struct ClearCase {
  REGION_ACTION_CLEAR_SOURCE_TIME time;
  bool sourceKeptAfterTrigger;
  int clearsOnUnregister;
};

class RegionClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(RegionClearTest, TriggerStoresTheSourceAndTheClearTimeDropsIt) {
  const ClearCase& c = GetParam();
  modRegionConfigReg_RegisterRegionAction(Action("rt_trigger"));
  auto helper = std::make_unique<RecordingHelper>("rt_trigger", c.time);
  EXPECT_TRUE(modRegionConfig_IsHelperExist("rt_trigger"));
  EXPECT_TRUE(modRegionConfig_TriggerAction("rt_trigger", QVariant(7)));
  ASSERT_EQ(helper->seen.size(), 1u);
  EXPECT_EQ(helper->seen[0].toInt(), 7);
  EXPECT_EQ(helper->getSource().isValid(), c.sourceKeptAfterTrigger);
  // Taken after the trigger, because clearing after the action has already counted once by then.
  // Only clears caused by unregistering enter the difference.
  const int before = helper->clears;
  modRegionConfigReg_UnRegisterRegionAction("rt_trigger");
  EXPECT_EQ(helper->clears - before, c.clearsOnUnregister);
  // Where unregistering cleared once, the source must really be gone; the other cases pass by the
  // second operand.
  EXPECT_FALSE(helper->getSource().isValid() && c.clearsOnUnregister == 1);

  // The helper object is still alive here. Unregistering only takes it out of the lookup, so the
  // trigger finds nothing and answers false.
  modRegionConfigReg_UnRegisterRegionHelper("rt_trigger");
  EXPECT_FALSE(modRegionConfig_IsHelperExist("rt_trigger"));
  EXPECT_FALSE(modRegionConfig_TriggerAction("rt_trigger"));
}

INSTANTIATE_TEST_SUITE_P(Times, RegionClearTest,
                         ::testing::Values(ClearCase{REGION_ACTION_CLEAR_SOURCE_NEVER, true, 0},
                                           ClearCase{REGION_ACTION_CLEAR_SOURCE_WHEN_UNREGISTER, true, 1},
                                           ClearCase{REGION_ACTION_CLEAR_SOURCE_AFTER_ACTION, false, 0}));

TEST(RegionTest, HelperLeavesTheRegistryWhenDestroyedAndNewestWins) {
  auto first = std::make_unique<RecordingHelper>("rt_helper", REGION_ACTION_CLEAR_SOURCE_NEVER);
  auto second = std::make_unique<RecordingHelper>("rt_helper", REGION_ACTION_CLEAR_SOURCE_NEVER);
  modRegionConfig_TriggerAction("rt_helper", 1);
  EXPECT_TRUE(first->seen.empty());
  EXPECT_EQ(second->seen.size(), 1u);
  // The older helper's destructor must remove its own registration only, although the name now
  // belongs to the newer one.
  first.reset();
  EXPECT_TRUE(modRegionConfig_IsHelperExist("rt_helper")) << "the older helper's end leaves the newer one";
  second.reset();
  EXPECT_FALSE(modRegionConfig_IsHelperExist("rt_helper"));
}

TEST(RegionTest, ThrowingHelperIsContained) {
  struct Thrower : CRegionConfigActionHelper {
    using CRegionConfigActionHelper::CRegionConfigActionHelper;
    void DoJudgerAction() override { throw std::runtime_error("boom"); }
  } helper("rt_throw", REGION_ACTION_CLEAR_SOURCE_NEVER);
  // True means a helper was found and run; its exception must not reach the caller.
  EXPECT_TRUE(modRegionConfig_TriggerAction("rt_throw", 1));
}

TEST(RegionTest, NotifierDispatchesTheCustomActionTopic) {
  QObject context;
  QStringList names;
  ZXEventBus::EventBus::getInstance()->subscribeEvt("CUSTOM_ACTION_TRIGGER_MSG", &context,
                                                    [&](const ZXEventBus::Event& e) { names << e.getParameter().toString(); });
  NotifierCustomActionHelper notifier("rt_custom", REGION_ACTION_CLEAR_SOURCE_WHEN_UNREGISTER);
  REGION_ACTION_CUSTOM_DATA data;
  data.regionName = "rt.view.bar";
  data.actionName = "rt_custom";
  // The pushed entry is a copy made while subActions was still empty, so the nesting is one level
  // deep. It makes the comparison below cover nested data too.
  data.subActions.push_back(data);
  notifier.setCustomData(data);
  EXPECT_EQ(notifier.getCustomData(), data);
  const QVariant asVariant = QVariant::fromValue(data);
  EXPECT_TRUE(asVariant.canConvert<REGION_ACTION_CUSTOM_DATA>());
  // The type is registered under its plain name, so it can be named as text in Qt's type system.
  EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<REGION_ACTION_CUSTOM_DATA>()), "REGION_ACTION_CUSTOM_DATA");
  modRegionConfig_TriggerAction("rt_custom");
  // Checked right after the trigger, so the topic has to be delivered within the call and not
  // through the event loop.
  EXPECT_EQ(names, QStringList{"rt_custom"});
}

}  // namespace
