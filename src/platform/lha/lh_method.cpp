/*
 * Maps the five-character method ids written in archive headers to Method values and back;
 * methodFromId returns nullopt for any other id, and methodId returns "-lh0-" for a value outside
 * the enum.
 */
#include "platform/lha/lh_method.h"

namespace lha {

std::optional<Method> methodFromId(std::string_view id) {
    if (id == "-lh0-") return Method::Stored;
    if (id == "-lh5-") return Method::Lh5;
    if (id == "-lh6-") return Method::Lh6;
    if (id == "-lh7-") return Method::Lh7;
    if (id == "-lhd-") return Method::Directory;
    return std::nullopt;
}

const char* methodId(Method m) {
    switch (m) {
        case Method::Stored:
            return "-lh0-";
        case Method::Lh5:
            return "-lh5-";
        case Method::Lh6:
            return "-lh6-";
        case Method::Lh7:
            return "-lh7-";
        case Method::Directory:
            return "-lhd-";
    }
    return "-lh0-";
}

}  // namespace lha
