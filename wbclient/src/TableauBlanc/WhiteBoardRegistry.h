#pragma once

#include "Serializable.h"
#include "Serializer.h"

#include <memory>

// Reads a u32 id, then, when the registry that the serializer selects (its isBuffered answer: true for a
// MessageMemoryArchive, which selects the whiteboard registry) knows the id, a new instance of that class reads
// its own fields. An unknown id leaves instance empty and reads nothing more; so does a body that ends before its
// last field, whose half-read instance is destroyed. Bytes after the last field are not read.
Serializer& readById(Serializer& serializer, std::unique_ptr<Serializable>& instance);

// Constructs one instance of every whiteboard class and destroys it again, so that every class, and with it its
// registration, is part of any program that calls it. Reads and changes no state.
void initWhiteboardClasses();
