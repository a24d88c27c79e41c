/*
 * Turns bytes that start with a class id into an object of that class, and makes sure the classes
 * are there to be found. The read picks a registry from the kind of serializer, lets it create an
 * empty instance for the id and has that instance read its own fields. Only a completely read
 * instance reaches the caller. A program calls initWhiteboardClasses so that the registrations the
 * lookup depends on are linked into it.
 */
#include "WhiteBoardRegistry.h"

#include "CMessage.h"
#include "CMsgAddChar.h"
#include "CMsgAddString.h"
#include "CMsgAskDiaporama.h"
#include "CMsgBrush.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgChangePage.h"
#include "CMsgChgAcces.h"
#include "CMsgChgNiveau.h"
#include "CMsgCreate.h"
#include "CMsgDelete.h"
#include "CMsgFont.h"
#include "CMsgMove.h"
#include "CMsgMultiDelete.h"
#include "CMsgMultiMove.h"
#include "CMsgMultiObjet.h"
#include "CMsgMultiRescale.h"
#include "CMsgObjet.h"
#include "CMsgPen.h"
#include "CMsgPing.h"
#include "CMsgRemoveChar.h"
#include "CMsgRemoveString.h"
#include "CMsgRescale.h"
#include "CMsgScroll.h"
#include "CMsgSendDiaporama.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgTxt.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CMsgWbRename.h"
#include "CObjetBase.h"
#include "CObjetCouleur.h"
#include "CObjetDiaporama.h"
#include "CObjetEllipse.h"
#include "CObjetImg.h"
#include "CObjetLigne.h"
#include "CObjetMain.h"
#include "CObjetPdf.h"
#include "CObjetRectangle.h"
#include "CObjetStylo.h"
#include "CObjetTexte.h"
#include "CObjetTrait.h"
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardMessage.h"
#include "MapperBase.h"

Serializer& readById(Serializer& serializer, std::unique_ptr<Serializable>& instance) {
  // Emptied first, so that each early return and each failed read leaves null and not the caller's
  // previous object.
  instance.reset();
  try {
    uint32_t id;
    // Inside the try, because an input of fewer than four bytes already fails here.
    serializer.readU32(id);
    const MapperBase* mapper = MapperBase::getMapper(serializer.isBuffered() ? 1 : 0);
    if (!mapper) return serializer;
    // Owned by a local until its fields are read: if deserialize throws, the half-read object is
    // destroyed on the way out. Exceptions other than SerializerException still reach the caller.
    std::unique_ptr<Serializable> created = mapper->create(id);
    if (!created) return serializer;
    created->deserialize(serializer);
    instance = std::move(created);
  } catch (const SerializerException&) {
    // A body shorter than its fields: nothing half-read leaves here.
  }
  return serializer;
}

// Naming a constructor makes the linker keep the object file that defines it; one from a static
// library that nothing refers to would be left out together with its registration. A new message
// or drawing class therefore needs a line here.
void initWhiteboardClasses() {
  CMessage message;
  CWhiteBoardMessage whiteBoardMessage;
  CParticipantMessage participantMessage;
  CServeurMessage serveurMessage;
  CMsgObjet objet;
  CMsgMultiObjet multiObjet;
  CMsgPing ping;
  CMsgServeurEnterSession serveurEnterSession;
  CMsgCreate create;
  CMsgDelete deletion;
  CMsgMove move;
  CMsgRescale rescale;
  CMsgChgNiveau chgNiveau;
  CMsgChgAcces chgAcces;
  CMsgMultiMove multiMove;
  CMsgMultiRescale multiRescale;
  CMsgMultiDelete multiDelete;
  CMsgWbAttach wbAttach;
  CMsgWbDetach wbDetach;
  CMsgAskDiaporama askDiaporama;
  CMsgCameraFlash cameraFlash;
  CMsgCameraPhoto cameraPhoto;
  CMsgCameraReady cameraReady;
  CMsgCameraRotate cameraRotate;
  CMsgCameraSwitch cameraSwitch;
  CMsgCameraZoom cameraZoom;
  CMsgChangePage changePage;
  CMsgSendDiaporama sendDiaporama;
  CMsgWbRename wbRename;
  CMsgPen pen;
  CMsgBrush brush;
  CMsgFont font;
  CMsgTxt txt;
  CMsgAddChar addChar;
  CMsgAddString addString;
  CMsgRemoveChar removeChar;
  CMsgRemoveString removeString;
  CMsgScroll scroll;
  // The drawing objects need the same reference as the messages.
  CObjetBase base;
  CObjetCouleur couleur;
  CObjetDiaporama diaporama;
  CObjetEllipse ellipse;
  CObjetImg img;
  CObjetLigne ligne;
  CObjetMain hand;
  CObjetPdf pdf;
  CObjetRectangle rectangle;
  CObjetStylo stylo;
  CObjetTexte texte;
  CObjetTrait trait;
}
