#pragma once
// The eight header texts in the order the image and the test data file's header block hold them,
// with their key names.
#include "KORATest.h"

#include <string>

struct HeaderField {
    const char* key;
    std::string KORATest::*text;
};

inline constexpr HeaderField kHeaderFields[8] = {
    {"COMPANY", &KORATest::m_company}, {"STATION", &KORATest::m_station},
    {"CIRCUIT", &KORATest::m_circuit}, {"MFR", &KORATest::m_manufacturer},
    {"MODEL", &KORATest::m_model},     {"SN", &KORATest::m_serialNumber},
    {"KVA", &KORATest::m_kva},         {"OPERATOR", &KORATest::m_operator},
};
