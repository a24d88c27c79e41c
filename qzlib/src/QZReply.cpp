/*
 * Unpacks the frame in member order, since items is built from root.
 */
#include "QZReply.h"

QZReply::QZReply(std::unique_ptr<ZenMessage> reply)
    : frame(std::move(reply)),
      status(frame->getCode()[0]),
      echo(frame->getCode()[1]),
      root(frame->getRoot()),
      items(root.get()) {}
