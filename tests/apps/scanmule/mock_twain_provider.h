// A scripted provider for the tests of the request dispatch and the pipe
// loop: every operation of ITwainProvider as a gmock method.
#pragma once

#include <string>

#include <gmock/gmock.h>

#include "module/twain/twain_provider.h"

namespace editor::apps::scanmule {

// Each MOCK_METHOD below overrides one operation of ITwainProvider, so a test scripts results with
// ON_CALL or EXPECT_CALL and checks which calls the dispatch or pipe loop made. The using aliases
// exist so that those lines can name the module's request and result types without the
// module::twain prefix.
class MockTwainProvider : public module::twain::ITwainProvider {
 public:
  using TwainCancelScanRequest = module::twain::TwainCancelScanRequest;
  using TwainCloseRequest = module::twain::TwainCloseRequest;
  using TwainCloseResult = module::twain::TwainCloseResult;
  using TwainGetCapabilitiesRequest = module::twain::TwainGetCapabilitiesRequest;
  using TwainGetCapabilitiesResult = module::twain::TwainGetCapabilitiesResult;
  using TwainGetScanTaskRequest = module::twain::TwainGetScanTaskRequest;
  using TwainListRequest = module::twain::TwainListRequest;
  using TwainListResult = module::twain::TwainListResult;
  using TwainOpenRequest = module::twain::TwainOpenRequest;
  using TwainOpenResult = module::twain::TwainOpenResult;
  using TwainProfileListResult = module::twain::TwainProfileListResult;
  using TwainProfileRequest = module::twain::TwainProfileRequest;
  using TwainProfileResult = module::twain::TwainProfileResult;
  using TwainScanRequest = module::twain::TwainScanRequest;
  using TwainScanResult = module::twain::TwainScanResult;
  using TwainScanTaskEventHandler = module::twain::TwainScanTaskEventHandler;
  using TwainSetCapabilitiesRequest = module::twain::TwainSetCapabilitiesRequest;
  using TwainSetCapabilitiesResult = module::twain::TwainSetCapabilitiesResult;
  using TwainSourceEventHandler = module::twain::TwainSourceEventHandler;
  using TwainStatusResult = module::twain::TwainStatusResult;
  using TwainWatchRequest = module::twain::TwainWatchRequest;
  using TwainWatchResult = module::twain::TwainWatchResult;

  // Without an action, gmock answers an uninteresting call with the type's default value: here an
  // empty string, and for CancelPendingOpen below, false.
  MOCK_METHOD(std::string, GetProviderId, (), (override));
  // The handler is taken by value. A test that has to raise events later can capture it with an
  // action such as SaveArg and call it itself.
  MOCK_METHOD(void, SetSourceEventHandler, (TwainSourceEventHandler), (override));
  MOCK_METHOD(void, SetScanTaskEventHandler, (TwainScanTaskEventHandler), (override));
  MOCK_METHOD(TwainStatusResult, GetStatus, (), (override));
  MOCK_METHOD(TwainListResult, ListSources, (const TwainListRequest&), (override));
  // WatchSources and UnwatchSources take the same request type and return the same result type, so
  // a test tells them apart only by which method it expects.
  MOCK_METHOD(TwainWatchResult, WatchSources, (const TwainWatchRequest&), (override));
  MOCK_METHOD(TwainWatchResult, UnwatchSources, (const TwainWatchRequest&), (override));
  MOCK_METHOD(TwainOpenResult, OpenSource, (const TwainOpenRequest&), (override));
  // Takes only a string and answers a bool, unlike the other operations, which take a request
  // struct.
  MOCK_METHOD(bool, CancelPendingOpen, (const std::string&), (override));
  MOCK_METHOD(TwainCloseResult, CloseSource, (const TwainCloseRequest&), (override));
  MOCK_METHOD(TwainGetCapabilitiesResult, GetCapabilities, (const TwainGetCapabilitiesRequest&),
              (override));
  MOCK_METHOD(TwainSetCapabilitiesResult, SetCapabilities, (const TwainSetCapabilitiesRequest&),
              (override));
  // All four profile operations take TwainProfileRequest. ListProfiles alone answers with a list
  // result, and the other three share TwainProfileResult.
  MOCK_METHOD(TwainProfileListResult, ListProfiles, (const TwainProfileRequest&), (override));
  MOCK_METHOD(TwainProfileResult, SaveProfile, (const TwainProfileRequest&), (override));
  MOCK_METHOD(TwainProfileResult, ApplyProfile, (const TwainProfileRequest&), (override));
  MOCK_METHOD(TwainProfileResult, DeleteProfile, (const TwainProfileRequest&), (override));
  // StartScan, GetScanTask and CancelScan all answer with TwainScanResult, so one scripted result
  // type serves a whole scan.
  MOCK_METHOD(TwainScanResult, StartScan, (const TwainScanRequest&), (override));
  MOCK_METHOD(TwainScanResult, GetScanTask, (const TwainGetScanTaskRequest&), (override));
  MOCK_METHOD(TwainScanResult, CancelScan, (const TwainCancelScanRequest&), (override));
};

}  // namespace editor::apps::scanmule
