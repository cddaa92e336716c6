// A message the windows show in a box: its text and its caption ("Warning", "Error", ...).
#pragma once

#include <string>

struct UserMessage {
    std::string m_strText;
    std::string m_strCaption;
};
