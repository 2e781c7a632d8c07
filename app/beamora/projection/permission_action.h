#pragma once
// Camera and microphone access requests off the UI thread: each request is
// a task on the UI task pool, its end a signal on the UI thread. The signals
// carry no answer; receivers ask the system afterwards.

#include <QObject>
#include <QString>
#include <atomic>

#include "marlui/ui_task_action.h"

// Asks for camera access, then for microphone access.
class CameraPermissionAction : public QObject, public qTaskAction {
  Q_OBJECT

 public:
  QString GetTaskName() const override { return QString::fromLatin1(metaObject()->className()); }

 protected:
  void doTask() override;
};

// Every request queues a task of its own and ends with its own signal.
class CameraPermissionCallBack : public QObject, public qTaskCallBack {
  Q_OBJECT

 public:
  // UI thread; returns at once.
  void SetCameraPermission();
  void OnTaskFinish(qTaskAction* action) override;

 signals:
  void SignalCameraPermission();
};

// Asks for microphone access.
class MicPermissionAction : public QObject, public qTaskAction {
  Q_OBJECT

 public:
  QString GetTaskName() const override { return QString::fromLatin1(metaObject()->className()); }

 protected:
  void doTask() override;
};

// Event-bus topic (no parameter) of the settings' ultrasound switches turned
// off: the pairing page's search that listens with the microphone stops at
// once. Dispatched on the UI thread.
inline constexpr char kUltrasoundReceptionOffTopic[] = "ultrasound.reception.off";

// One request at a time: a call while one is queued or running only logs.
class MicPermissionCallBack : public QObject, public qTaskCallBack {
  Q_OBJECT

 public:
  // UI thread; returns at once.
  void SetMicPermission();
  void OnTaskFinish(qTaskAction* action) override;

 signals:
  void SignalMicPermission();

 private:
  std::atomic<bool> m_bActive{false};
};
