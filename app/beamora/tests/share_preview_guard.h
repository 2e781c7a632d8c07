#pragma once
// Knowing in a test that every preview run of the share source tiles has
// ended and was handed back to the UI thread (so none outlives the test).

#include <memory>
#include <utility>

#include "beamora/testing/ui.h"
#include "projection/share_source_functions.h"

// Installs `functions` with the preview wrapped in copies that hold a token;
// the token's end shows that no copy (tile task or pool run) is left.
class SharePreviewGuard {
 public:
  explicit SharePreviewGuard(ShareSourceFunctions functions) { Install(std::move(functions)); }
  // Replaces the installed functions, the preview wrapped the same way.
  void Install(ShareSourceFunctions functions) {
    functions.preview = [keep = m_token, preview = std::move(functions.preview)](const SharePreviewTaskParam& param) {
      return preview ? preview(param) : SharePreviewTaskResult{};
    };
    SetShareSourceFunctions(std::move(functions));
  }
  // Back to the platform's functions; true once every run ended.
  bool Finish() {
    ResetShareSourceFunctions();
    std::weak_ptr<int> gone = m_token;
    m_token.reset();
    return beamora::testing::WaitUntilUi([&] { return gone.expired(); });
  }

 private:
  std::shared_ptr<int> m_token = std::make_shared<int>();
};
