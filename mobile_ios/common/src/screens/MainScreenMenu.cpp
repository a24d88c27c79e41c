/*
 * Builds the main screen's menu, reacts to battery and network changes, and shows the web
 * service's page and sending progress. A lost network runs disconnected(), which ends any call and
 * asks the web client to check the connection. When onCheckConnection() hears that the server can
 * be reached, it stops the check, restores the initial state and logs in again with the phone
 * number or the login. The page in onUrl() is kept between addresses, so a page still on show
 * takes the next one in place.
 */
#include "MainScreen.h"

#include "AlertController.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "VisioActionsThread.h"
#include "ZenLog.h"

#include <memory>
#include <utility>

namespace {

// A menu action that runs on the screen, unless the screen is gone by the time the sheet has closed.
ui::AlertAction screenAction(const char* key, std::weak_ptr<ui::ViewController> weak,
                             std::function<void(ViewController&)> work) {
  // The action holds the screen weakly, so an open sheet does not keep it alive. The cast below
  // holds because onMenuClicked() passes this screen's own weak pointer; a pointer to another kind
  // of screen would break it.
  return {translate(key), ui::AlertAction::Style::kDefault, [weak, work = std::move(work)](const ui::AlertAction&) {
            // The locked pointer keeps the screen alive until the work returns.
            if (auto screen = weak.lock()) work(static_cast<ViewController&>(*screen));
          }};
}

}  // namespace

// ---- Menu ----

void ViewController::onMenuClicked() {
  auto menu = std::make_shared<ui::AlertController>("", "", ui::AlertController::Style::kActionSheet);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  menu->addAction(screenAction("MENU_CONNECT", weak, [](ViewController& screen) {
    screen.m_loginValidated = false;
    screen.askLogin("");
  }));
  menu->addAction(screenAction("MENU_GALLERY", weak, [](ViewController& screen) {
    screen.presentScreen(std::make_shared<GalleryViewController>(), ui::ModalTransitionStyle::kFlipHorizontal);
  }));
  menu->addAction(screenAction("MENU_ABOUT", weak, [](ViewController& screen) { screen.showAbout(); }));
  // There is no handler: choosing it just closes the sheet.
  menu->addAction({translate("CANCEL"), ui::AlertAction::Style::kCancel, {}});
  // A tablet shows the sheet as a popover pointing at the button.
  menu->setPopoverAnchor(vMenuButton, vMenuButton->bounds());
  present(std::move(menu), true);
}

void ViewController::showAbout() {
  auto about = std::make_shared<AboutViewController>();
  about->delegate = self();
  presentScreen(std::move(about), ui::ModalTransitionStyle::kFlipHorizontal);
}

// ---- Loss of the session server and the connection check ----

void ViewController::disconnected() {
  m_wrapper->setState(ViewControllerWrapper::DisconnectedOnRequest);
  VisioActionsThread::getInstance()->postDisconnect(true);
  m_webClient.setConnected(false);
  m_webClient.checkConnection(true);
  // Ends what a call may have left running: onUncalled() stops the ring tone and resets the codec,
  // then hideCamera() stops video and audio before it closes the in-call screen. With no in-call
  // screen open, hideCamera() only stops the calling indicator.
  onUncalled();
  hideCamera();
}

void ViewController::onCheckConnection(bool reachable) {
  if (reachable) {
    m_webClient.setConnected(true);
    m_webClient.checkConnection(false);
    m_wrapper->setState(ViewControllerWrapper::Initial);
    // One identity is given and the other cleared, so a login or number left from an earlier
    // attempt does not go along. Both are set before loginServer() is called.
    if (m_canConnectWithPhoneNumber) {
      m_webClient.setPhoneNumber(mPhoneNumber);
      m_webClient.setLogin(std::nullopt);
    } else {
      m_webClient.setPhoneNumber(std::nullopt);
      m_webClient.setLogin(m_login);
    }
    // Cleared before the attempt starts: clearing it afterwards could wipe out a failure that this
    // attempt reports.
    m_loginFailed = false;
    m_webClient.loginServer();
  } else {
    m_wrapper->setState(ViewControllerWrapper::DisconnectedOnRequest);
  }
  updateMessage();
}

// ---- Device reports ----

void ViewController::onBatteryChanged() {
  // In single precision, as the level is given: 0.42 gives 42, not 41.
  const int level = static_cast<int>(m_device.batteryLevel() * 100.0f);
  // iOS gives a level of -1 when the battery's state is unknown; that becomes -100 here and is not
  // sent.
  if (level < 0) return;
  ZENLOG(ZEN_LOG_INFO, "Battery level: %d", level);
  m_webClient.deviceInformationWithKey("battery", std::to_string(level));
}

void ViewController::onReachabilityChanged() {
  const platform::NetworkStatus status = reach->currentStatus();
  if (status == platform::NetworkStatus::kNotReachable) {
    ZENLOG(ZEN_LOG_INFO, "Network type: not connected");
    disconnected();
  } else {
    // A reachable network that is not Wi-Fi is reported as "mobile".
    const char* type = status == platform::NetworkStatus::kReachableViaWiFi ? "wifi" : "mobile";
    ZENLOG(ZEN_LOG_INFO, "Network type: %s", type);
    m_webClient.deviceInformationWithKey("connection", type);
  }
  updateMessage();
}

void ViewController::appWillResignActive() {
  ZENLOG(ZEN_LOG_INFO, "Ask gps %s", m_webClient.askingLocationAuth() ? "yes" : "no");
}

// ---- The web service's pages and progress ----

void ViewController::onUrl(const std::string& address) {
  // The user may have closed the page: only one still presented by this screen takes the next address.
  const bool shown = urlViewController && urlViewController->presentingViewController() == this &&
                     !urlViewController->isBeingDismissed();
  // An empty address closes the page. dismiss() acts on whatever this screen presents, so it is
  // called only while the page is the one shown; otherwise it could close another dialog.
  if (address.empty()) {
    if (shown) dismiss(true);
    urlViewController.reset();
    return;
  }
  if (!shown) {
    urlViewController.reset();
    auto page = std::make_shared<UrlViewController>();
    // The page is stored only once it is really presented. If it cannot be, this address is
    // dropped and the next call starts with a new page.
    if (!presentScreen(page, ui::ModalTransitionStyle::kCrossDissolve)) return;
    urlViewController = std::move(page);
  }
  urlViewController->setUrl(address);
}

void ViewController::onError(const std::string&) {}

void ViewController::progressBegin() {
  alertView->show();
  alertView->setMessage(translate("SENDING_PHOTO"));
}

void ViewController::progressUpdate(float progress) { alertView->setProgress(progress); }

void ViewController::progressEnd() { alertView->close(); }
