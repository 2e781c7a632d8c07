#include "marl/ultrasound/ultrasound_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::ultrasound {

using base::threading::Fiber;

UltrasoundImpl::UltrasoundImpl()
    : m_generator(std::make_shared<Generator>()),
      m_detector(std::make_shared<Detector>()),
      m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {}

void UltrasoundImpl::OnStart() {
  std::weak_ptr<UltrasoundImpl> weak = shared_from_this();
  auto& from = m_detector->signals;
  m_connections.emplace_back(from.onUltrasoundDetectFinish.Connect(
      [weak](int code, const std::string& message) {
        if (auto self = weak.lock()) self->m_signals.onUltrasoundDetectFinish(code, message);
      },
      Fiber::GetLogicExecutor(), "UltrasoundImpl.onUltrasoundDetectFinish"));
  m_connections.emplace_back(from.onShareDeviceInfoUpdate.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_signals.onShareDeviceInfoUpdate();
      },
      Fiber::GetLogicExecutor(), "UltrasoundImpl.onShareDeviceInfoUpdate"));
  m_connections.emplace_back(from.onDetectInfoUpdate.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_signals.onDetectInfoUpdate();
      },
      Fiber::GetLogicExecutor(), "UltrasoundImpl.onDetectInfoUpdate"));
  m_connections.emplace_back(from.onRetryDetect.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_signals.onRetryDetect();
      },
      Fiber::GetLogicExecutor(), "UltrasoundImpl.onRetryDetect"));
}

void UltrasoundImpl::SetUltrasoundSendEnable(bool enable) {
  m_logger->Info("{} enable [{}]", "SetUltrasoundSendEnable", enable);
  m_generator->SetUltrasoundSendEnable(enable);
}

void UltrasoundImpl::SetUltrasoundRecvEnable(bool enable) {
  m_logger->Info("{} enable [{}]", "SetUltrasoundRecvEnable", enable);
  m_detector->SetUltrasoundRecvEnable(enable);
}

void UltrasoundImpl::SetShareConfirmEnable(bool enable) {
  m_logger->Info("{} enable [{}]", "SetShareConfirmEnable", enable);
  m_detector->SetShareConfirmEnable(enable);
}

bool UltrasoundImpl::GetUltrasoundSendEnable() { return m_generator->GetUltrasoundSendEnable(); }
bool UltrasoundImpl::GetUltrasoundRecvEnable() { return m_detector->GetUltrasoundRecvEnable(); }
bool UltrasoundImpl::GetShareConfirmEnable() { return m_detector->GetShareConfirmEnable(); }

void UltrasoundImpl::StartUltrasoundDetect() {
  m_logger->Info("{}", "StartUltrasoundDetect");
  m_detector->StartUltrasoundDetect();
}

void UltrasoundImpl::StopUltrasoundDetect() {
  m_logger->Info("{}", "StopUltrasoundDetect");
  m_detector->StopUltrasoundDetect();
}

std::vector<marl::ultrasound::ShareDeviceInfo> UltrasoundImpl::GetShareDeviceInfo() {
  return m_detector->GetShareDeviceInfo();
}

void UltrasoundImpl::ClearShareDeviceInfo() {
  m_logger->Info("{}", "ClearShareDeviceInfo");
  m_detector->ClearShareDeviceInfo();
}

std::vector<marl::ultrasound::DetectInfo> UltrasoundImpl::GetDetectInfo() { return m_detector->GetDetectInfo(); }

void UltrasoundImpl::ClearDetectInfo() {
  m_logger->Info("{}", "ClearDetectInfo");
  m_detector->ClearDetectInfo();
}

void UltrasoundImpl::InitDetector() {
  auto detector = m_detector;
  detector->Init();
}

int UltrasoundImpl::SetUsndEncoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate) {
  return m_generator->SetUsndEncoderConfig(amplitude, dataRate, frameSize, sampleRate);
}

UltrasoundImpl::UltrasonicConfig UltrasoundImpl::GetUsndEncoderConfig() { return m_generator->GetUsndEncoderConfig(); }

int UltrasoundImpl::SetUsndDecoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate) {
  return m_detector->SetUsndDecoderConfig(amplitude, dataRate, frameSize, sampleRate);
}

UltrasoundImpl::UltrasonicConfig UltrasoundImpl::GetUsndDecoderConfig() { return m_detector->GetUsndDecoderConfig(); }

void UltrasoundImpl::SetShareKey(const std::string& shareKey) { m_generator->SetShareKey(shareKey); }

}  // namespace marl::business::ultrasound
