/*
 * Interface through which a document reports received messages, by their concrete class, to
 * whoever displays or edits it. The message classes are only declared, so including this header
 * brings in none of their definitions and an implementation includes those it looks into.
 * WhiteboardClientDoc keeps the listener as a plain atomic pointer and takes no ownership, so the
 * implementer has to outlive its time there.
 */
#pragma once

class CMsgAskDiaporama;
class CMsgBrush;
class CMsgCameraPhoto;
class CMsgChangePage;
class CMsgChgNiveau;
class CMsgChgAcces;
class CMsgCreate;
class CMsgDelete;
class CMsgFont;
class CMsgMove;
class CMsgMultiDelete;
class CMsgMultiMove;
class CMsgMultiRescale;
class CMsgPen;
class CMsgRescale;
class CMsgSendDiaporama;
class CMsgTxt;
class CMsgAddChar;
class CMsgAddString;
class CMsgRemoveChar;
class CMsgRemoveString;
class CMsgScroll;
class CMsgWbRename;

// Told by a document what a message just changed in it, on the reading thread while the document holds its
// object-list lock. The message lives only for the call. Never deleted through this interface.
class WhiteBoardMessageListener {
 public:
  // Each callback is pure, so a new one here breaks the build of an implementation until it is
  // defined there. A slow callback delays other threads that want the document's objects.
  virtual void onAskDiaporama(CMsgAskDiaporama& message) = 0;
  virtual void onBrush(CMsgBrush& message) = 0;
  virtual void onCameraPhoto(CMsgCameraPhoto& message) = 0;
  virtual void onChangePage(CMsgChangePage& message) = 0;
  virtual void onChgNiveau(CMsgChgNiveau& message) = 0;
  virtual void onChgAcces(CMsgChgAcces& message) = 0;
  virtual void onCreate(CMsgCreate& message) = 0;
  virtual void onDelete(CMsgDelete& message) = 0;
  virtual void onFont(CMsgFont& message) = 0;
  virtual void onMove(CMsgMove& message) = 0;
  virtual void onMultiDelete(CMsgMultiDelete& message) = 0;
  virtual void onMultiMove(CMsgMultiMove& message) = 0;
  virtual void onMultiRescale(CMsgMultiRescale& message) = 0;
  virtual void onPen(CMsgPen& message) = 0;
  virtual void onRescale(CMsgRescale& message) = 0;
  virtual void onSendDiaporama(CMsgSendDiaporama& message) = 0;
  virtual void onTxt(CMsgTxt& message) = 0;
  virtual void onAddChar(CMsgAddChar& message) = 0;
  virtual void onAddString(CMsgAddString& message) = 0;
  virtual void onRemoveChar(CMsgRemoveChar& message) = 0;
  virtual void onRemoveString(CMsgRemoveString& message) = 0;
  virtual void onScroll(CMsgScroll& message) = 0;
  virtual void onWbRename(CMsgWbRename& message) = 0;

 protected:
  // Protected and not virtual: a delete through an interface pointer does not compile, and the
  // implementing class stays in charge of its lifetime.
  ~WhiteBoardMessageListener() = default;
};
