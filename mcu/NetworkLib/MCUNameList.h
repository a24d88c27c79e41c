#pragma once

#include <string>
#include <vector>

class Serializer;

// A list of participant names as control messages carry it: a count byte, then that many strings.
using MCUNameList = std::vector<std::string>;

// Refuses (SerializerException) a list of more than 255 names, whose count the byte cannot carry.
void writeNameList(Serializer& serializer, const MCUNameList& names);

// Refuses (SerializerException) a count of names that the bytes left cannot hold; leaves names as it was when a
// read fails.
void readNameList(Serializer& serializer, MCUNameList& names);
