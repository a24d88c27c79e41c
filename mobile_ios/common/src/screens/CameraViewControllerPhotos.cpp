#include "CameraViewController.h"

void CameraViewController::takePhoto(uint32_t) {}
void CameraViewController::onPhotoClicked() {}
void CameraViewController::performCount(int) {}
void CameraViewController::performPhoto() {}
void CameraViewController::displayCaptureViewController(const std::vector<uint8_t>&) {}
void CameraViewController::captureViewControllerDidFinish(CaptureViewController&, const std::optional<std::string>&) {}
void CameraViewController::stillCaptured(std::optional<std::vector<uint8_t>>, std::optional<std::string>) {}
void CameraViewController::createOfflinePhotosQueue() {}
bool CameraViewController::sendOfflinePhotoUsingWhiteboard() { return true; }
bool CameraViewController::offlinePhotoTransferEnded(std::optional<int64_t>) { return false; }
std::vector<uint8_t> CameraViewController::offlinePhotoBytes(OfflinePhoto&) { return {}; }
