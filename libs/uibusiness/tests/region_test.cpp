/*
 * Tests how profile settings, custom insertions and switches combine into the action list of each
 * region, and what the built-in tables register. The fixture tests write the profile, queue
 * changes on the manager, call ApplyRegionCfgData and then read the result from the registry. The
 * registry is shared by the whole process and keeps its content between tests, so names must not
 * be reused across them. The registry tests at the end work on the global functions without the
 * fixture, covering callbacks, table contents and the change signal.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/profile/profile.h"
#include "marlui/region_config.h"
#include "marlui/zx_translate_mgr.h"
#include "region_config/region_tables_data.h"
#include "uibusiness/oem_config/oem_config_region.h"
#include "uibusiness/region_config/region_config_reg.h"

namespace {

using beamora::testing::TempProfile;

// Reads the registry, not the manager, so it shows the state of the last apply. An unknown region
// gives an empty list, because value() falls back to a default record.
QStringList Region(const QString& region) {
  QStringList names;
  const REGION_ACTION_REGION_DATA data = CRegionConfigMgr::getInstance()->GetAllActionInRegion().value(region);
  for (const auto& entry : data.GetAction()) names << entry.actionName;
  return names;
}

// The texts are derived from the action name, so a test can tell whose data reached the registry.
// With append set the position plays no part in the expected results.
REGION_ACTION_CUSTOM_DATA Custom(const QString& region, const QString& action, int position, bool append = false) {
  REGION_ACTION_CUSTOM_DATA data;
  data.regionName = region;
  data.actionName = action;
  data.text = action + " text";
  data.auxText = action + " aux";
  data.position = position;
  data.appendToEnd = append;
  return data;
}

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr.AddHelper(helper);
    // Each test uses its own region and action names: the registry is process-wide.
  }
  // The profile's region list and each region's actions.
  void Profile(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [key, value] : entries) marl::base::profile::ProfileSet(key, value);
  }
  // Declared first, so the temporary profile exists before the manager and is torn down after it.
  TempProfile profile;
  COemConfigRegionMgr mgr;
  // Kept as a pointer because one test calls the helper directly, past the manager.
  COemConfigRegionHelper* helper = new COemConfigRegionHelper(OEM_CFG_TYPE_REGION);
};

TEST_F(RegionTest, PositionsMergeIntoTheProfilesActions) {
  struct Case {
    const char* name;
    std::vector<REGION_ACTION_CUSTOM_DATA> inserts;
    std::vector<QStringList> expected;  // any of these
  };
  // Positions count from 1 in the merged list, and 0 acts like 1: x at 2 lands between A and B.
  // Positions 10 and 7 lie past the three profile entries, so they follow C in ascending order, 7
  // before 10, and appended entries come last. For two actions at one position the order is left
  // open, hence two accepted lists. A repeated positioned action replaces the earlier one, while a
  // repeated appended action is kept twice.
  const std::vector<Case> cases = {
      {"position 0 and 1 go first", {Custom("p1", "x1", 0)}, {{"x1", "A", "B", "C"}}},
      {"position 1", {Custom("p2", "x2", 1)}, {{"x2", "A", "B", "C"}}},
      {"two at 2", {Custom("p3", "x3", 2), Custom("p3", "y3", 2)}, {{"A", "x3", "y3", "B", "C"}, {"A", "y3", "x3", "B", "C"}}},
      {"beyond the end, by position, then appended",
       {Custom("p4", "z4", 0, true), Custom("p4", "x4", 10), Custom("p4", "y4", 7)},
       {{"A", "B", "C", "y4", "x4", "z4"}}},
      {"same positioned twice keeps the later", {Custom("p5", "x5", 3), Custom("p5", "x5", 1)}, {{"x5", "A", "B", "C"}}},
      {"same appended twice lists it twice", {Custom("p6", "z6", 0, true), Custom("p6", "z6", 0, true)},
       {{"A", "B", "C", "z6", "z6"}}},
  };
  QStringList regions;
  // Builds a JSON array of quoted names, such as ["p1", "p2"], which is the form the region list
  // setting takes.
  for (const Case& c : cases) regions << QString("\"%1\"").arg(c.inserts.front().regionName);
  Profile({{"general.region_name_list", ("[" + regions.join(", ") + "]").toStdString()}});
  for (const Case& c : cases) {
    Profile({{c.inserts.front().regionName.toStdString(), R"(["A", "B", "C"])"}});
    for (const auto& data : c.inserts) EXPECT_EQ(mgr.InsertCustomRegionAction(data), 0);
  }
  // One apply merges all six regions, so a case that leaked into another region would show up
  // there.
  mgr.ApplyRegionCfgData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList shown = Region(c.inserts.front().regionName);
    EXPECT_TRUE(std::find(c.expected.begin(), c.expected.end(), shown) != c.expected.end())
        << shown.join(",").toStdString();
  }
  REGION_ACTION_SINGLE_DATA data;
  ASSERT_TRUE(CRegionConfigActionMgr::getInstance()->GetAction("x4", data));
  // The widget type and button name were not given by the test: they are filled in for custom
  // actions.
  EXPECT_EQ(data.widgetType, "zxQToolButton");
  EXPECT_EQ(data.buttonName, "CustomAction");
  EXPECT_EQ(data.text, "x4 text");
  EXPECT_EQ(data.auxText, "x4 aux");
  // The two flags tell the kinds of insertion apart: a positioned action has flagB, an appended
  // one flagC, as z4 shows below.
  EXPECT_TRUE(data.flagB);
  EXPECT_FALSE(data.flagC);
  ASSERT_TRUE(CRegionConfigActionMgr::getInstance()->GetAction("z4", data));
  EXPECT_FALSE(data.flagB);
  EXPECT_TRUE(data.flagC);
  EXPECT_TRUE(modRegionConfig_IsHelperExist("x4"));

  // One remove drops both appended copies.
  EXPECT_EQ(mgr.RemoveCustomRegionAction("p6", "z6"), 0);
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region("p6"), (QStringList{"A", "B", "C"}));
}

TEST_F(RegionTest, CustomActionsComeAndGo) {
  Profile({{"general.region_name_list", R"(["g1", "g2"])"}, {"g1", R"(["A"])"}, {"g2", R"(["B"])"}});
  REGION_ACTION_SINGLE_DATA builtIn;
  builtIn.actionName = "g_builtin";
  builtIn.widgetType = "Original";
  // Registered before the custom insertion of the same name, so that insertion meets an existing
  // definition.
  modRegionConfigReg_RegisterRegionAction(builtIn);

  mgr.InsertCustomRegionAction(Custom("g1", "g_moved", 1));
  mgr.InsertCustomRegionAction(Custom("g1", "g_removed", 0, true));
  mgr.InsertCustomRegionAction(Custom("g1", "g_builtin", 0, true));
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region("g1"), (QStringList{"g_moved", "A", "g_removed", "g_builtin"}));
  for (const char* name : {"g_moved", "g_removed", "g_builtin"}) EXPECT_TRUE(modRegionConfig_IsActionExist(name));
  REGION_ACTION_SINGLE_DATA data;
  CRegionConfigActionMgr::getInstance()->GetAction("g_builtin", data);
  EXPECT_EQ(data.widgetType, "Original");  // the first definition stays

  // The action leaves g1 and enters g2 before a single apply. It must stay registered, since g2
  // still uses it; dropping the definition just because g1 gave it up would leave g2 with a name
  // that has no data.
  mgr.RemoveCustomRegionAction("g1", "g_moved");
  mgr.InsertCustomRegionAction(Custom("g2", "g_moved", 1));
  mgr.RemoveCustomRegionAction("g1", "g_removed");
  mgr.RemoveCustomRegionAction("g1", "g_builtin");
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region("g1"), (QStringList{"A"}));
  EXPECT_EQ(Region("g2"), (QStringList{"g_moved", "B"}));
  EXPECT_TRUE(modRegionConfig_IsActionExist("g_moved"));
  EXPECT_FALSE(modRegionConfig_IsActionExist("g_removed"));
  EXPECT_FALSE(modRegionConfig_IsHelperExist("g_removed"));
  // A built-in action is never unregistered by the custom side.
  EXPECT_TRUE(modRegionConfig_IsActionExist("g_builtin"));

  mgr.ClearCustomRegionAction();
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region("g2"), (QStringList{"B"}));
  // With its last custom use gone, the definition goes as well.
  EXPECT_FALSE(modRegionConfig_IsActionExist("g_moved"));
}

TEST_F(RegionTest, SwitchesCloseExactNamesAndQueriesReadTheLastApply) {
  // Three sources act on these lists: the closed list of the profile, which drops "gone"
  // everywhere, the switches set below, and the "s1.chat" key, which gives one action in one
  // region a value.
  Profile({{"general.region_name_list", R"(["s1", "s2"])"},
           {"general.region_action_closed_list", R"(["gone"])"},
           {"s1", R"(["share", "share_screen", "record", "gone", "chat"])"},
           {"s2", R"(["share", "chat"])"},
           {"s1.chat", "chat value"}});
  EXPECT_EQ(mgr.SetCustomRegion("s1", "share", false), 0);
  EXPECT_EQ(mgr.SetCustomRegion("s1", "record", false), 0);
  EXPECT_EQ(mgr.SetCustomRegion("s2", "unknown", true), 0);  // no entry: nothing
  // Without a region the switch holds everywhere: chat disappears from both s1 and s2.
  EXPECT_EQ(mgr.SetCustomRegion("chat", false), 0);
  bool closed = false;
  EXPECT_EQ(mgr.GetIsActionCloseByCustom("chat", closed), 0);
  EXPECT_FALSE(closed);  // before the apply: the old state
  mgr.ApplyRegionCfgData();
  // share_screen stays: closing share matches share only; closing record keeps share closed.
  EXPECT_EQ(Region("s1"), (QStringList{"share_screen"}));
  EXPECT_EQ(Region("s2"), (QStringList{"share"}));
  EXPECT_EQ(mgr.GetIsActionCloseByCustom("chat", closed), 0);
  EXPECT_TRUE(closed);
  // The last row uses an operation key as a region name. It has to be treated as an ordinary
  // region with nothing closed, not as a command.
  const std::vector<std::tuple<QString, QString, bool>> queries = {
      {"s1", "share", true},   {"s1", "share_screen", false}, {"s1", "record", true},
      {"s2", "share", false},  {"s2", "chat", true},           {"op_get_is_region_action_close", "share", false}};
  for (const auto& [region, action, expected] : queries) {
    // Preset to the opposite answer, so a call that returns 0 without writing the result fails.
    closed = !expected;
    EXPECT_EQ(mgr.GetIsActionCloseByCustom(region, action, closed), 0);
    EXPECT_EQ(closed, expected) << region.toStdString() << " " << action.toStdString();
  }
  closed = true;
  // An empty region name is refused with 6, and the output keeps the value it had.
  EXPECT_EQ(mgr.GetIsActionCloseByCustom("", "share", closed), 6);
  EXPECT_TRUE(closed);

  // Reopening chat everywhere and share in s1 leaves record closed by its own switch and "gone"
  // closed by the profile, so three of the five actions come back.
  EXPECT_EQ(mgr.SetCustomRegion("chat", true), 0);
  EXPECT_EQ(mgr.SetCustomRegion("s1", "share", true), 0);
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region("s1"), (QStringList{"share", "share_screen", "chat"}));
  const auto entries = CRegionConfigMgr::getInstance()->GetAllActionInRegion().value("s1").GetAction();
  ASSERT_EQ(entries.size(), 3);
  // Only chat carries a value, read from the "s1.chat" key; the flag lets a reader tell an absent
  // value from an empty one.
  EXPECT_TRUE(entries[2].bHasValue3);
  EXPECT_EQ(entries[2].strValue3, "chat value");
  EXPECT_FALSE(entries[0].bHasValue3);
}

TEST_F(RegionTest, OperationKeysAndEmptyLists) {
  beamora::testing::UiLogCapture log;
  QVariant out;
  EXPECT_EQ(helper->SetCustomData(QString("r"), QString("a"), QString("switch_toggle")), 6);
  // A payload of the wrong type, an unknown operation with one value or two, and a query with an
  // empty argument list are each answered with 6.
  EXPECT_EQ(helper->SetCustomData("op_insert_custom_region_action", QVariant("not a record")), 6);
  EXPECT_EQ(helper->SetCustomData("op_unknown", QVariant()), 6);
  EXPECT_EQ(helper->SetCustomData("op_unknown", QVariant("r"), QVariant("a")), 6);
  EXPECT_EQ(helper->GetCustomData("op_get_is_region_action_close", QVariant::fromValue(QStringList{}), out), 6);
  // No helper was added to this manager, so each call has nobody to pass to and answers 4. The
  // fixture's manager has one, and its LoadCfg answers 0.
  COemConfigRegionMgr empty;
  bool closed = false;
  EXPECT_EQ(empty.SetCustomRegion("a", false), 4);
  EXPECT_EQ(empty.GetIsActionCloseByCustom("a", closed), 4);
  EXPECT_EQ(empty.InsertCustomRegionAction(Custom("r", "a", 0)), 4);
  EXPECT_EQ(empty.RemoveCustomRegionAction("r", "a"), 4);
  EXPECT_EQ(empty.ClearCustomRegionAction(), 4);
  EXPECT_EQ(empty.LoadCfg(), 4);
  EXPECT_EQ(mgr.LoadCfg(), 0);

  // "[]" (and no setting at all) is one region with an empty name holding one empty action.
  Profile({{"general.region_name_list", "[]"}, {"general.region_action_closed_list", R"(["x"])"}});
  mgr.ApplyRegionCfgData();
  EXPECT_EQ(Region(""), QStringList{""});
  EXPECT_EQ(log.Count("COemConfigRegionHelper", {"[GetConfigList] get config error, key: "}), 1);
  EXPECT_EQ(log.Count("COemConfigRegionHelper", {"[registerWithProfile] get config error, key: ."}), 1);
  EXPECT_EQ(log.Count("COemConfigRegionHelper", {"[ApplyRegionCfgData] get Closed Action List and Region Name List start"}),
            1);
}

TEST(RegionRegistryTest, InitRunsCallbacksThenRegistersTheTables) {
  int runs = 0;
  std::vector<int> order;
  modRegRegionApplyOemCallBack([&] { order.push_back(1); });
  // An empty callback must not stop the run: the one registered after it is still expected.
  modRegRegionApplyOemCallBack({});
  modRegRegionApplyOemCallBack([&] {
    order.push_back(2);
    // The counter lets the nested registration happen once only. Without it the second run would
    // add another callback and the order would grow to 1, 2, 3, 3.
    if (++runs == 1) {
      // Holds only while nothing earlier in the process has registered the tables, so this has to
      // be the first call of modRegionConfigReg_InitMgr.
      EXPECT_FALSE(modRegionConfig_IsActionExist("talk_ctrlbar_audiomute"));  // callbacks run before the tables
      // Registered while the callbacks are running and still expected in the same pass, so the run
      // has to cope with a list that grows under it.
      modRegRegionApplyOemCallBack([&] { order.push_back(3); });
    }
  });
  modRegionConfigReg_InitMgr();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  order.clear();
  modRegionConfigReg_InitMgr();  // kept: all run again, none added twice
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The callbacks hold references to this test's locals, so they must be gone before it returns.
  // The second call checks that clearing an empty list does no harm.
  modUnRegRegionApplyOemCallBack();
  modUnRegRegionApplyOemCallBack();
  order.clear();
  modRegionConfigReg_InitMgr();
  EXPECT_TRUE(order.empty());

  using namespace uibusiness::region;
  std::size_t actions = 0;
  // Tables 2 and 6 are not in this sum and are counted on their own below. The others give 38 + 20
  // + 28 + 35 + 3 + 8 = 132, so adding or removing a row means changing both the table's count and
  // the total.
  for (std::size_t n : {std::size(kRegionTable1), std::size(kRegionTable3), std::size(kRegionTable4),
                        std::size(kRegionTable5), std::size(kRegionTable7), std::size(kRegionTable8)}) {
    actions += n;
  }
  EXPECT_EQ(actions, 132u);
  EXPECT_EQ(std::size(kRegionTable1), 38u);
  EXPECT_EQ(std::size(kRegionTable3), 20u);
  EXPECT_EQ(std::size(kRegionTable4), 28u);
  EXPECT_EQ(std::size(kRegionTable5), 35u);
  EXPECT_EQ(std::size(kRegionTable7), 3u);
  EXPECT_EQ(std::size(kRegionTable8), 8u);
  EXPECT_EQ(std::size(kRegionTable2), 2u);
  EXPECT_EQ(std::size(kRegionTable6), 5u);
  auto* mgr = CRegionConfigActionMgr::getInstance();
  // Checks only that the name is registered; the field values are sampled for a few rows further
  // down.
  const auto registered = [mgr](const RegionActionRow& row) { return mgr->IsActionExist(row.actionName); };
  for (const auto& row : kRegionTable1) EXPECT_TRUE(registered(row)) << row.actionName;
  for (const auto& row : kRegionTable3) EXPECT_TRUE(registered(row)) << row.actionName;
  for (const auto& row : kRegionTable4) EXPECT_TRUE(registered(row)) << row.actionName;
  for (const auto& row : kRegionTable5) EXPECT_TRUE(registered(row)) << row.actionName;
  for (const auto& row : kRegionTable7) EXPECT_TRUE(registered(row)) << row.actionName;
  for (const auto& row : kRegionTable8) EXPECT_TRUE(registered(row)) << row.actionName;
  EXPECT_EQ(mgr->GetGroupActions("RegionGroupAction_AudioMute"), QStringList{"talk_ctrlbar_audiomute"});
  EXPECT_EQ(mgr->GetGroupActions("RegionGroupAction_VideoMute"), QStringList{"talk_ctrlbar_videomute"});

  const auto source = [](const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateSource(key); };
  // data is reused for the lookups below, so each successful GetAction must replace the whole
  // record: talk_volumebar has to come back with a null text although the row before it had one.
  // reset is never filled and supplies the default to compare with.
  REGION_ACTION_SINGLE_DATA data, reset;
  ASSERT_TRUE(mgr->GetAction("meeting_ctrlbar_qa", data));
  EXPECT_EQ(data.text, source("common.Q&&A"));
  EXPECT_TRUE(data.flagB);
  ASSERT_TRUE(mgr->GetAction("talk_ctrlbar_remote_control", data));
  // The type is checked apart from the value, because QVariant equality can convert between a bool
  // and a number.
  EXPECT_EQ(data.extraData.userType(), QMetaType::Bool);
  EXPECT_EQ(data.extraData, QVariant(true));
  EXPECT_EQ(data.settingActionName, "talk_ctrlbar_remote_control_setting");
  EXPECT_EQ(data.toolTip, source("common.Click to invite others to take control of your computer"));
  ASSERT_TRUE(mgr->GetAction("talk_confmember_auto_mute_on", data));
  EXPECT_EQ(data.text, source("common.Enable"));
  EXPECT_EQ(data.extraData, QVariant(QString("Wide")));
  EXPECT_EQ(data.widgetType, "ConfMemberItemNormalBtn");
  ASSERT_TRUE(mgr->GetAction("meeting.view.confmember_auto_mute_when_join", data));
  ASSERT_TRUE(mgr->GetAction("talk_volumebar", data));
  EXPECT_EQ(data.text, reset.text);
  EXPECT_TRUE(data.text.isNull());  // "—": the reset value
  EXPECT_FALSE(data.flagA);
  EXPECT_TRUE(data.flagC);
  ASSERT_TRUE(mgr->GetAction("talk_confmember_hover_more", data));
  EXPECT_FALSE(data.text.isNull());  // "empty": set to an empty text
  EXPECT_TRUE(data.text.isEmpty());
  EXPECT_EQ(data.extraData, QVariant(QString("HoverMore")));
  ASSERT_TRUE(mgr->GetAction("talk_confmember_state_volume", data));
  EXPECT_EQ(data.widgetType, "ConfMemberItemVolume");
  // The record read before this one had "HoverMore" here, so an invalid value also shows that
  // nothing was carried over.
  EXPECT_FALSE(data.extraData.isValid());
  ASSERT_TRUE(mgr->GetAction("dial_record_more", data));
  EXPECT_EQ(data.extraData, QVariant(QString("More")));

  const std::vector<std::pair<QString, bool>> extra = {{"meeting.view.main_ctrlbar_bottom_left", false},
                                                       {"phone.view.main_ctrlbar_bottom_left", false},
                                                       {"meeting.view.share_ctrlbar_meeting", true},
                                                       {"meeting.view.share_ctrlbar_p2p", true},
                                                       {"meeting.view.share_ctrlbar_projection", true}};
  for (const auto& [region, value] : extra) {
    const QVariant v = CRegionConfigMgr::getInstance()->GetExtraDataForRegion(region);
    // A region without extra data would give an invalid variant, which reads as false through
    // toBool. The type check keeps a stored false apart from a missing value.
    EXPECT_EQ(v.userType(), QMetaType::Bool) << region.toStdString();
    EXPECT_EQ(v, QVariant(value)) << region.toStdString();
  }
}

TEST(RegionRegistryTest, ActionDataSignalReachesTheCallbackDirectly) {
  beamora::testing::UiLogCapture log;
  modRegionConfig_ConnectActionMgrSignal({});
  EXPECT_EQ(log.Count("RegionConfigReg", {"empty callback"}), 1);
  // The connection lasts as long as the manager, past this test: the list it
  // fills is reached through a weak pointer, so later signals find nothing.
  auto heard = std::make_shared<QStringList>();
  modRegionConfig_ConnectActionMgrSignal([weak = std::weak_ptr<QStringList>(heard)](const QString& action) {
    if (auto list = weak.lock()) *list << action;
  });
  REGION_ACTION_SINGLE_DATA data;
  data.actionName = "signal_probe";
  modRegionConfigReg_RegisterRegionAction(data);
  data.text = "changed";
  modRegionConfigReg_RegisterRegionAction(data);  // a replacement with other data signals
  modRegionConfigReg_UnRegisterRegionAction("signal_probe");
  // The list is read right after the calls, with no event loop run in between, so the signal must
  // be delivered synchronously. Three registry calls leave two entries.
  EXPECT_EQ(*heard, (QStringList{"signal_probe", "signal_probe"}));
}

}  // namespace
