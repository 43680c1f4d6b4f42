// Matrices: matrix and its delimited forms (pmatrix, bmatrix, Bmatrix, vmatrix,
// Vmatrix), whose starred forms take a column alignment (pmatrix*[r]), and
// smallmatrix, set in script style.
#include "parse/environments.h"

#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

Node* matrix(Parser& p, const EnvironmentCall& c) {
    Node* arr = makeArray(p, c);
    if (c.starred) {
        p.skipSpace();
        if (p.peek() == '[') {
            ++p.pos;
            if (!p.atEnd() && (p.s[p.pos] == 'l' || p.s[p.pos] == 'r' || p.s[p.pos] == 'c'))
                arr->text.push_back(p.s[p.pos]);
            p.skipPastBracket();
        }
    }
    return readArrayEnvironment(p, arr, c);
}

constexpr Environment kRows[] = {
    {"matrix", matrix},
    {"pmatrix", matrix, ArrayKind::Matrix, '(', ')'},
    {"bmatrix", matrix, ArrayKind::Matrix, '[', ']'},
    {"Bmatrix", matrix, ArrayKind::Matrix, '{', '}'},
    {"vmatrix", matrix, ArrayKind::Matrix, '|', '|'},
    {"Vmatrix", matrix, ArrayKind::Matrix, 0x2016, 0x2016},
    {"smallmatrix", plainArray, ArrayKind::SmallMatrix},
};

} // namespace

std::span<const Environment> matrixEnvironments() {
    return kRows;
}

} // namespace texmath::detail
