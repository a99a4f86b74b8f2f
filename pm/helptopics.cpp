// The result code to help topic table, ascending by code and searched in
// order; a run of codes maps to one topic or to consecutive topics.
#include "pm/helptopics.h"

namespace {

struct TOPIC_RUN {
    RC First;
    RC Last;
    uint32_t Topic;     // of the first code
    bool Consecutive;   // the topic grows with the code
};

constexpr TOPIC_RUN TOPICS[] = {
    {3, 3, 42, false},        {8, 8, 43, false},        {9, 9, 44, false},        {23, 23, 45, false},
    {26, 26, 46, false},      {27, 27, 47, false},      {36, 38, 49, true},       {40, 48, 52, false},
    {49, 50, 53, true},       {51, 56, 52, false},      {70, 72, 55, true},       {100, 100, 58, false},
    {104, 104, 59, false},    {105, 106, 60, false},    {107, 107, 61, false},    {108, 108, 60, false},
    {109, 109, 61, false},    {110, 110, 62, false},    {111, 112, 63, false},    {113, 113, 64, false},
    {116, 122, 65, true},     {300, 300, 72, false},    {500, 500, 73, false},    {506, 506, 74, false},
    {508, 508, 75, false},    {509, 510, 76, true},     {511, 513, 74, false},    {950, 951, 78, true},
    {952, 953, 75, false},    {967, 978, 80, true},     {1002, 1002, 92, false},  {1010, 1010, 93, false},
    {1015, 1015, 94, false},  {1019, 1019, 95, false},  {1027, 1027, 96, false},  {1045, 1045, 97, false},
    {1500, 1549, 98, true},   {1600, 1647, 148, true},  {2001, 2001, 196, false}, {2005, 2005, 197, false},
    {2012, 2013, 198, true},  {2020, 2024, 200, true},
};

// Codes from here on have no topic.
constexpr RC FIRST_WITHOUT_TOPIC = 5000;

}  // namespace

uint32_t HelpTopicForCode(RC code) {
    if (code >= FIRST_WITHOUT_TOPIC) return 0;
    for (const TOPIC_RUN& run : TOPICS) {
        if (code < run.First) return 0;
        if (code <= run.Last) return run.Consecutive ? run.Topic + (code - run.First) : run.Topic;
    }
    return 0;
}
