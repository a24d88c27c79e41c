#include "CameraViewController.h"

void CameraViewController::setupVideo() {}
void CameraViewController::stopVideo() {}
void CameraViewController::restartVideo() {}
void CameraViewController::captureOutputDidOutputSampleBuffer(platform::VideoDataOutput&, const platform::SampleBuffer&,
                                                              platform::CaptureConnection&) {}
void CameraViewController::switchFlash() {}
void CameraViewController::setupFlashForVideo() {}
void CameraViewController::setupFlashForPhoto() {}
void CameraViewController::switchCamera() {}
void CameraViewController::onFlashClicked() {}
void CameraViewController::onSwitchClicked() {}
