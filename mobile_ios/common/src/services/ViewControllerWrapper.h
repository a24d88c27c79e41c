#pragma once

#include "Action.h"
#include "ReceivedPhotoObserver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class IBatchFiler;
class ICameraScreen;
class IMainScreen;

// Turns the actions thread's answers and the messages thread's notifications into calls on the main screen and the
// in-call screen, and chains what follows an answer: the data folder after Init, the login after Connect, the media
// server and the whiteboard after Join and HangUp, the offline batch for an image not sent, the video positions
// as participants come and go, and received images and documents saved for the gallery.
// Screen calls are posted to the main loop without waiting, except setContact and updateVideoPreviews.
class ViewControllerWrapper {
 public:
  enum State : int32_t { Initial = 1, Connected = 2, DisconnectedOnRequest = 3, ConnectionFailed = 4 };

  // Both must outlive the bridge. Makes the actions thread (with the messages thread) and connects both slots.
  ViewControllerWrapper(IMainScreen& viewController, IBatchFiler& batchFiler);
  // Destroys the actions thread, then the conference client.
  ~ViewControllerWrapper();
  ViewControllerWrapper(const ViewControllerWrapper&) = delete;
  ViewControllerWrapper& operator=(const ViewControllerWrapper&) = delete;

  // Held weakly: the main thread may drop the screen while a worker thread calls it. Null for none.
  void setCameraViewController(const std::shared_ptr<ICameraScreen>& screen);
  // None by default; must outlive the bridge or be unset first.
  void setReceivedPhotoObserver(ReceivedPhotoObserver* observer) { m_receivedPhotoObserver = observer; }

  // Written by the main screen before it posts Connect.
  void setServer(const std::string& host, int32_t port);
  void setCredentials(const std::string& login, const std::string& password);
  std::string host() const { return m_host; }
  int32_t port() const { return m_port; }

  int32_t state() const { return m_state; }
  void setState(int32_t state) { m_state = state; }
  bool isInCall() const { return m_inCall; }
  bool isDisconnected() const { return m_disconnected; }

  void onReceiveAction(const ActionPtr& action);
  void onReceiveMessage(const ActionPtr& action);

 private:
  // Asks the main screen once per call to close the call's in-call screen.
  void hideCallScreen();
  void prepareDataFolder();
  void fileUnsentImage(Action& action);
  void showProgress(int32_t dialog, int32_t progress, int32_t total);
  void applyPresence(const std::string& login, bool present);
  void saveReceivedImage(const Action& action);
  void saveReceivedPdf(const Action& action);
  // Writes the bytes to the named file of the photos folder, then has the gallery updated; false when not written.
  bool saveToPhotos(const std::string& fileName, const Action& action);
  void updateVideoPreviews();

  // Runs the task on the main loop unless the bridge is gone by then.
  void performOnMain(std::function<void()> task);
  void performOnMainScreen(void (IMainScreen::*call)());
  // Nothing when no in-call screen is set.
  void performOnCameraScreen(std::function<void(ICameraScreen&)> call);
  std::shared_ptr<ICameraScreen> cameraScreen() const;
  // The login and password of the last login, as a pair.
  std::pair<std::string, std::string> credentials() const;

  IMainScreen& m_viewController;
  IBatchFiler& m_batchFiler;
  mutable std::mutex m_cameraLock;
  std::weak_ptr<ICameraScreen> m_cameraViewController;
  // Tasks posted to the main loop hold it weakly; it dies with the bridge.
  std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);

  std::atomic<ReceivedPhotoObserver*> m_receivedPhotoObserver{nullptr};
  std::atomic<bool> m_inCall{false};
  // Set once the close of the last joined call's screen was asked; cleared by the next successful Join.
  std::atomic<bool> m_callScreenHidden{false};
  std::atomic<bool> m_disconnected{false};
  std::atomic<int32_t> m_state{Initial};
  std::string m_host;
  int32_t m_port = 0;
  // Set on the main loop by each login, read on the actions thread when a connection is made.
  mutable std::mutex m_credentialsLock;
  std::string m_login;
  std::string m_password;
};
