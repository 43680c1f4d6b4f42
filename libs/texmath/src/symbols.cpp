#include "symbols.h"

#include "parse/commands.h"

#include <unordered_map>
#include <utility>

namespace texmath::detail {

namespace {

constexpr CommandRow symbol(std::string_view name, Cls cls, char32_t cp) {
    return {name, {.kind = CmdKind::Symbol, .cls = cls, .cp = cp}};
}
constexpr CommandRow bigOp(std::string_view name, char32_t cp, std::int16_t noLimits) {
    return {name, {.kind = CmdKind::BigOp, .cls = Cls::Op, .cp = cp, .arg = noLimits}};
}
constexpr CommandRow opName(std::string_view name, const char* shown, std::int16_t limits) {
    return {name, {.kind = CmdKind::OpName, .cls = Cls::Op, .arg = limits, .text = shown}};
}

constexpr CommandRow ord(std::string_view name, char32_t cp) {
    return symbol(name, Cls::Ord, cp);
}
constexpr CommandRow bin(std::string_view name, char32_t cp) {
    return symbol(name, Cls::Bin, cp);
}
constexpr CommandRow rel(std::string_view name, char32_t cp) {
    return symbol(name, Cls::Rel, cp);
}
constexpr CommandRow opening(std::string_view name, char32_t cp) {
    return symbol(name, Cls::Open, cp);
}
constexpr CommandRow closing(std::string_view name, char32_t cp) {
    return symbol(name, Cls::Close, cp);
}

constexpr CommandRow kCommands[] = {
    // Greek, lowercase (italic by default) and uppercase (upright by default)
    ord("alpha", 0x3B1),
    ord("beta", 0x3B2),
    ord("gamma", 0x3B3),
    ord("delta", 0x3B4),
    ord("epsilon", 0x3F5),
    ord("varepsilon", 0x3B5),
    ord("zeta", 0x3B6),
    ord("eta", 0x3B7),
    ord("theta", 0x3B8),
    ord("vartheta", 0x3D1),
    ord("iota", 0x3B9),
    ord("kappa", 0x3BA),
    ord("varkappa", 0x3F0),
    ord("lambda", 0x3BB),
    ord("mu", 0x3BC),
    ord("nu", 0x3BD),
    ord("xi", 0x3BE),
    ord("omicron", 0x3BF),
    ord("pi", 0x3C0),
    ord("varpi", 0x3D6),
    ord("rho", 0x3C1),
    ord("varrho", 0x3F1),
    ord("sigma", 0x3C3),
    ord("varsigma", 0x3C2),
    ord("tau", 0x3C4),
    ord("upsilon", 0x3C5),
    ord("phi", 0x3D5),
    ord("varphi", 0x3C6),
    ord("chi", 0x3C7),
    ord("psi", 0x3C8),
    ord("omega", 0x3C9),
    ord("digamma", 0x3DD),
    ord("Gamma", 0x393),
    ord("Delta", 0x394),
    ord("Theta", 0x398),
    ord("Lambda", 0x39B),
    ord("Xi", 0x39E),
    ord("Pi", 0x3A0),
    ord("Sigma", 0x3A3),
    ord("Upsilon", 0x3A5),
    ord("Phi", 0x3A6),
    ord("Psi", 0x3A8),
    ord("Omega", 0x3A9),
    ord("varGamma", 0x1D6E4),
    ord("varDelta", 0x1D6E5),
    ord("varTheta", 0x1D6E9),
    ord("varLambda", 0x1D6EC),
    ord("varXi", 0x1D6EF),
    ord("varPi", 0x1D6F1),
    ord("varSigma", 0x1D6F4),
    ord("varUpsilon", 0x1D6F6),
    ord("varPhi", 0x1D6F7),
    ord("varPsi", 0x1D6F9),
    ord("varOmega", 0x1D6FA),
    // letter-like and miscellaneous ordinary symbols
    ord("aleph", 0x2135),
    ord("beth", 0x2136),
    ord("gimel", 0x2137),
    ord("daleth", 0x2138),
    ord("hbar", 0x210F),
    ord("hslash", 0x210F),
    ord("ell", 0x2113),
    ord("wp", 0x2118),
    ord("Re", 0x211C),
    ord("Im", 0x2111),
    ord("partial", 0x2202),
    ord("nabla", 0x2207),
    ord("infty", 0x221E),
    ord("emptyset", 0x2205),
    ord("varnothing", 0x2300),
    ord("forall", 0x2200),
    ord("exists", 0x2203),
    ord("nexists", 0x2204),
    ord("neg", 0xAC),
    ord("lnot", 0xAC),
    ord("top", 0x22A4),
    ord("bot", 0x22A5),
    ord("angle", 0x2220),
    ord("measuredangle", 0x2221),
    ord("sphericalangle", 0x2222),
    ord("triangle", 0x25B3),
    ord("vartriangle", 0x25B3),
    ord("triangledown", 0x25BD),
    ord("blacktriangle", 0x25B2),
    ord("blacktriangledown", 0x25BC),
    ord("surd", 0x221A),
    ord("prime", 0x2032),
    ord("backprime", 0x2035),
    ord("degree", 0xB0),
    ord("checkmark", 0x2713),
    ord("square", 0x25A1),
    ord("Box", 0x25A1),
    ord("blacksquare", 0x25A0),
    ord("lozenge", 0x25CA),
    ord("blacklozenge", 0x29EB),
    ord("Diamond", 0x25CA),
    ord("clubsuit", 0x2663),
    ord("diamondsuit", 0x2662),
    ord("heartsuit", 0x2661),
    ord("spadesuit", 0x2660),
    ord("flat", 0x266D),
    ord("natural", 0x266E),
    ord("sharp", 0x266F),
    ord("mho", 0x2127),
    ord("complement", 0x2201),
    ord("imath", 0x131),
    ord("jmath", 0x237),
    ord("eth", 0xF0),
    ord("Finv", 0x2132),
    ord("Game", 0x2141),
    ord("bigstar", 0x2605),
    ord("diagup", 0x2571),
    ord("diagdown", 0x2572),
    ord("dag", 0x2020),
    ord("ddag", 0x2021),
    ord("S", 0xA7),
    ord("P", 0xB6),
    ord("copyright", 0xA9),
    ord("pounds", 0xA3),
    ord("yen", 0xA5),
    ord("euro", 0x20AC),
    ord("textdegree", 0xB0),
    ord("celsius", 0x2103),
    ord("ohm", 0x2126),
    ord("micro", 0xB5),
    ord("R", 0x211D),
    ord("N", 0x2115),
    ord("Z", 0x2124),
    ord("Q", 0x211A),
    ord("C", 0x2102),
    ord("reals", 0x211D),
    ord("Reals", 0x211D),
    ord("natnums", 0x2115),
    ord("Complex", 0x2102),
    symbol("colon", Cls::Punct, ':'),
    symbol("hdots", Cls::Inner, 0x2026),
    ord("AA", 0xC5),
    ord("infin", 0x221E),
    ord("textbackslash", 0x5C),
    // escaped characters
    ord("%", '%'),
    ord("$", '$'),
    ord("#", '#'),
    ord("&", '&'),
    ord("_", '_'),
    opening("{", '{'),
    closing("}", '}'),
    opening("lbrace", '{'),
    closing("rbrace", '}'),
    opening("lbrack", '['),
    closing("rbrack", ']'),
    opening("lparen", '('),
    closing("rparen", ')'),
    // dots
    symbol("ldots", Cls::Inner, 0x2026),
    symbol("dots", Cls::Inner, 0x2026),
    symbol("dotsc", Cls::Inner, 0x2026),
    symbol("dotso", Cls::Inner, 0x2026),
    symbol("dotsb", Cls::Inner, 0x22EF),
    symbol("dotsm", Cls::Inner, 0x22EF),
    symbol("dotsi", Cls::Inner, 0x22EF),
    symbol("cdots", Cls::Inner, 0x22EF),
    symbol("mathellipsis", Cls::Inner, 0x2026),
    ord("vdots", 0x22EE),
    symbol("ddots", Cls::Inner, 0x22F1),
    symbol("iddots", Cls::Inner, 0x22F0),
    symbol("adots", Cls::Inner, 0x22F0),
    symbol("textellipsis", Cls::Inner, 0x2026),
    // binary operators
    bin("pm", 0xB1),
    bin("mp", 0x2213),
    bin("times", 0xD7),
    bin("div", 0xF7),
    bin("cdot", 0x22C5),
    bin("centerdot", 0x22C5),
    bin("circ", 0x2218),
    bin("bullet", 0x2219),
    bin("ast", 0x2217),
    bin("star", 0x22C6),
    bin("cap", 0x2229),
    bin("cup", 0x222A),
    bin("uplus", 0x228E),
    bin("sqcap", 0x2293),
    bin("sqcup", 0x2294),
    bin("wedge", 0x2227),
    bin("land", 0x2227),
    bin("vee", 0x2228),
    bin("lor", 0x2228),
    bin("oplus", 0x2295),
    bin("ominus", 0x2296),
    bin("otimes", 0x2297),
    bin("oslash", 0x2298),
    bin("odot", 0x2299),
    bin("setminus", 0x2216),
    bin("smallsetminus", 0x2216),
    bin("wr", 0x2240),
    bin("diamond", 0x22C4),
    bin("triangleleft", 0x25C1),
    bin("triangleright", 0x25B7),
    bin("bigtriangleup", 0x25B3),
    bin("bigtriangledown", 0x25BD),
    bin("amalg", 0x2A3F),
    bin("dagger", 0x2020),
    bin("ddagger", 0x2021),
    bin("bigcirc", 0x25EF),
    bin("ltimes", 0x22C9),
    bin("rtimes", 0x22CA),
    bin("leftthreetimes", 0x22CB),
    bin("rightthreetimes", 0x22CC),
    bin("circledast", 0x229B),
    bin("circledcirc", 0x229A),
    bin("circleddash", 0x229D),
    bin("boxplus", 0x229E),
    bin("boxminus", 0x229F),
    bin("boxtimes", 0x22A0),
    bin("boxdot", 0x22A1),
    bin("dotplus", 0x2214),
    bin("divideontimes", 0x22C7),
    bin("intercal", 0x22BA),
    bin("veebar", 0x22BB),
    bin("barwedge", 0x22BC),
    bin("curlywedge", 0x22CF),
    bin("curlyvee", 0x22CE),
    bin("Cap", 0x22D2),
    bin("Cup", 0x22D3),
    bin("lhd", 0x22B2),
    bin("rhd", 0x22B3),
    bin("unlhd", 0x22B4),
    bin("unrhd", 0x22B5),
    bin("cdotp", 0x22C5),
    bin("doublebarwedge", 0x2A5E),
    // relations
    rel("leq", 0x2264),
    rel("le", 0x2264),
    rel("geq", 0x2265),
    rel("ge", 0x2265),
    rel("neq", 0x2260),
    rel("ne", 0x2260),
    rel("equiv", 0x2261),
    rel("approx", 0x2248),
    rel("approxeq", 0x224A),
    rel("sim", 0x223C),
    rel("simeq", 0x2243),
    rel("cong", 0x2245),
    rel("propto", 0x221D),
    rel("varpropto", 0x221D),
    rel("ll", 0x226A),
    rel("gg", 0x226B),
    rel("lll", 0x22D8),
    rel("ggg", 0x22D9),
    rel("subset", 0x2282),
    rel("supset", 0x2283),
    rel("subseteq", 0x2286),
    rel("supseteq", 0x2287),
    rel("subsetneq", 0x228A),
    rel("supsetneq", 0x228B),
    rel("nsubseteq", 0x2288),
    rel("nsupseteq", 0x2289),
    rel("subseteqq", 0x2AC5),
    rel("supseteqq", 0x2AC6),
    rel("Subset", 0x22D0),
    rel("Supset", 0x22D1),
    rel("sqsubset", 0x228F),
    rel("sqsupset", 0x2290),
    rel("sqsubseteq", 0x2291),
    rel("sqsupseteq", 0x2292),
    rel("in", 0x2208),
    rel("notin", 0x2209),
    rel("ni", 0x220B),
    rel("owns", 0x220B),
    rel("notni", 0x220C),
    rel("perp", 0x22A5),
    rel("parallel", 0x2225),
    rel("nparallel", 0x2226),
    rel("mid", 0x2223),
    rel("nmid", 0x2224),
    rel("shortmid", 0x2223),
    rel("shortparallel", 0x2225),
    rel("vdash", 0x22A2),
    rel("dashv", 0x22A3),
    rel("models", 0x22A8),
    rel("vDash", 0x22A8),
    rel("Vdash", 0x22A9),
    rel("Vvdash", 0x22AA),
    rel("nvdash", 0x22AC),
    rel("nvDash", 0x22AD),
    rel("prec", 0x227A),
    rel("succ", 0x227B),
    rel("preceq", 0x2AAF),
    rel("succeq", 0x2AB0),
    rel("preccurlyeq", 0x227C),
    rel("succcurlyeq", 0x227D),
    rel("precsim", 0x227E),
    rel("succsim", 0x227F),
    rel("asymp", 0x224D),
    rel("doteq", 0x2250),
    rel("doteqdot", 0x2251),
    rel("Doteq", 0x2251),
    rel("bowtie", 0x22C8),
    rel("Join", 0x22C8),
    rel("smile", 0x2323),
    rel("frown", 0x2322),
    rel("triangleq", 0x225C),
    rel("coloneqq", 0x2254),
    rel("eqqcolon", 0x2255),
    rel("coloneq", 0x2254),
    rel("Coloneqq", 0x2A74),
    rel("eqcirc", 0x2256),
    rel("circeq", 0x2257),
    rel("bumpeq", 0x224F),
    rel("Bumpeq", 0x224E),
    rel("leqq", 0x2266),
    rel("geqq", 0x2267),
    rel("leqslant", 0x2A7D),
    rel("geqslant", 0x2A7E),
    rel("eqslantless", 0x2A95),
    rel("eqslantgtr", 0x2A96),
    rel("lesssim", 0x2272),
    rel("gtrsim", 0x2273),
    rel("lessapprox", 0x2A85),
    rel("gtrapprox", 0x2A86),
    rel("lessgtr", 0x2276),
    rel("gtrless", 0x2277),
    rel("lesseqgtr", 0x22DA),
    rel("gtreqless", 0x22DB),
    rel("nless", 0x226E),
    rel("ngtr", 0x226F),
    rel("nleq", 0x2270),
    rel("ngeq", 0x2271),
    rel("lneq", 0x2A87),
    rel("gneq", 0x2A88),
    rel("lneqq", 0x2268),
    rel("gneqq", 0x2269),
    rel("nsim", 0x2241),
    rel("ncong", 0x2247),
    rel("nequiv", 0x2262),
    rel("backsim", 0x223D),
    rel("backsimeq", 0x22CD),
    rel("thicksim", 0x223C),
    rel("thickapprox", 0x2248),
    rel("between", 0x226C),
    rel("pitchfork", 0x22D4),
    rel("vartriangleleft", 0x22B2),
    rel("vartriangleright", 0x22B3),
    rel("trianglelefteq", 0x22B4),
    rel("trianglerighteq", 0x22B5),
    rel("multimap", 0x22B8),
    rel("therefore", 0x2234),
    rel("because", 0x2235),
    rel("Colon", 0x2237),
    rel("ratio", 0x2236),
    rel("lt", '<'),
    rel("gt", '>'),
    rel("eqsim", 0x2242),
    rel("divides", 0x2223),
    rel("risingdotseq", 0x2253),
    rel("fallingdotseq", 0x2252),
    rel("precnsim", 0x22E8),
    rel("succnsim", 0x22E9),
    rel("ntriangleleft", 0x22EA),
    rel("ntriangleright", 0x22EB),
    rel("nprec", 0x2280),
    rel("nsucc", 0x2281),
    rel("nsubset", 0x2284),
    rel("nsupset", 0x2285),
    rel("varsubsetneq", 0x228A),
    rel("varsupsetneq", 0x228B),
    // arrows
    rel("to", 0x2192),
    rel("rightarrow", 0x2192),
    rel("leftarrow", 0x2190),
    rel("gets", 0x2190),
    rel("leftrightarrow", 0x2194),
    rel("Rightarrow", 0x21D2),
    rel("Leftarrow", 0x21D0),
    rel("Leftrightarrow", 0x21D4),
    rel("longrightarrow", 0x27F6),
    rel("longleftarrow", 0x27F5),
    rel("longleftrightarrow", 0x27F7),
    rel("Longrightarrow", 0x27F9),
    rel("Longleftarrow", 0x27F8),
    rel("Longleftrightarrow", 0x27FA),
    rel("mapsto", 0x21A6),
    rel("longmapsto", 0x27FC),
    rel("mapsfrom", 0x21A4),
    rel("uparrow", 0x2191),
    rel("downarrow", 0x2193),
    rel("updownarrow", 0x2195),
    rel("Uparrow", 0x21D1),
    rel("Downarrow", 0x21D3),
    rel("Updownarrow", 0x21D5),
    rel("nearrow", 0x2197),
    rel("searrow", 0x2198),
    rel("swarrow", 0x2199),
    rel("nwarrow", 0x2196),
    rel("hookrightarrow", 0x21AA),
    rel("hookleftarrow", 0x21A9),
    rel("rightharpoonup", 0x21C0),
    rel("rightharpoondown", 0x21C1),
    rel("leftharpoonup", 0x21BC),
    rel("leftharpoondown", 0x21BD),
    rel("rightleftharpoons", 0x21CC),
    rel("leftrightharpoons", 0x21CB),
    rel("rightleftarrows", 0x21C4),
    rel("leftrightarrows", 0x21C6),
    rel("rightrightarrows", 0x21C9),
    rel("leftleftarrows", 0x21C7),
    rel("upuparrows", 0x21C8),
    rel("downdownarrows", 0x21CA),
    rel("twoheadrightarrow", 0x21A0),
    rel("twoheadleftarrow", 0x219E),
    rel("leadsto", 0x21DD),
    rel("rightsquigarrow", 0x21DD),
    rel("leftrightsquigarrow", 0x21AD),
    rel("circlearrowleft", 0x21BA),
    rel("circlearrowright", 0x21BB),
    rel("curvearrowleft", 0x21B6),
    rel("curvearrowright", 0x21B7),
    rel("upharpoonleft", 0x21BF),
    rel("upharpoonright", 0x21BE),
    rel("restriction", 0x21BE),
    rel("downharpoonleft", 0x21C3),
    rel("downharpoonright", 0x21C2),
    rel("Rrightarrow", 0x21DB),
    rel("Lleftarrow", 0x21DA),
    rel("nrightarrow", 0x219B),
    rel("nleftarrow", 0x219A),
    rel("nRightarrow", 0x21CF),
    rel("nLeftarrow", 0x21CD),
    rel("nleftrightarrow", 0x21AE),
    rel("nLeftrightarrow", 0x21CE),
    rel("looparrowleft", 0x21AB),
    rel("looparrowright", 0x21AC),
    rel("Lsh", 0x21B0),
    rel("Rsh", 0x21B1),
    rel("dashrightarrow", 0x21E2),
    rel("dashleftarrow", 0x21E0),
    rel("leftarrowtail", 0x21A2),
    rel("rightarrowtail", 0x21A3),
    rel("implies", 0x27F9),
    rel("impliedby", 0x27F8),
    rel("iff", 0x27FA),
    rel("longleftrightarrows", 0x21C4),
    // large operators
    bigOp("sum", 0x2211, 0),
    bigOp("prod", 0x220F, 0),
    bigOp("coprod", 0x2210, 0),
    bigOp("bigcup", 0x22C3, 0),
    bigOp("bigcap", 0x22C2, 0),
    bigOp("bigvee", 0x22C1, 0),
    bigOp("bigwedge", 0x22C0, 0),
    bigOp("bigoplus", 0x2A01, 0),
    bigOp("bigotimes", 0x2A02, 0),
    bigOp("bigodot", 0x2A00, 0),
    bigOp("biguplus", 0x2A04, 0),
    bigOp("bigsqcup", 0x2A06, 0),
    bigOp("int", 0x222B, 1),
    bigOp("intop", 0x222B, 0),
    bigOp("iint", 0x222C, 1),
    bigOp("iiint", 0x222D, 1),
    bigOp("iiiint", 0x2A0C, 1),
    bigOp("oint", 0x222E, 1),
    bigOp("oiint", 0x222F, 1),
    bigOp("oiiint", 0x2230, 1),
    bigOp("smallint", 0x222B, 1),
    bigOp("intclockwise", 0x2231, 1),
    bigOp("varointclockwise", 0x2232, 1),
    bigOp("ointctrclockwise", 0x2233, 1),
    // named functions
    opName("sin", "sin", 0),
    opName("cos", "cos", 0),
    opName("tan", "tan", 0),
    opName("cot", "cot", 0),
    opName("sec", "sec", 0),
    opName("csc", "csc", 0),
    opName("arcsin", "arcsin", 0),
    opName("arccos", "arccos", 0),
    opName("arctan", "arctan", 0),
    opName("arccot", "arccot", 0),
    opName("sinh", "sinh", 0),
    opName("cosh", "cosh", 0),
    opName("tanh", "tanh", 0),
    opName("coth", "coth", 0),
    opName("sech", "sech", 0),
    opName("csch", "csch", 0),
    opName("log", "log", 0),
    opName("ln", "ln", 0),
    opName("lg", "lg", 0),
    opName("exp", "exp", 0),
    opName("arg", "arg", 0),
    opName("deg", "deg", 0),
    opName("dim", "dim", 0),
    opName("hom", "hom", 0),
    opName("ker", "ker", 0),
    opName("sgn", "sgn", 0),
    opName("tr", "tr", 0),
    opName("Tr", "Tr", 0),
    opName("rank", "rank", 0),
    opName("span", "span", 0),
    opName("lim", "lim", 1),
    opName("liminf", "lim\u2009inf", 1),
    opName("limsup", "lim\u2009sup", 1),
    opName("max", "max", 1),
    opName("min", "min", 1),
    opName("sup", "sup", 1),
    opName("inf", "inf", 1),
    opName("det", "det", 1),
    opName("gcd", "gcd", 1),
    opName("lcm", "lcm", 1),
    opName("Pr", "Pr", 1),
    opName("argmax", "arg\u2009max", 1),
    opName("argmin", "arg\u2009min", 1),
    opName("injlim", "inj\u2009lim", 1),
    opName("projlim", "proj\u2009lim", 1),
    // delimiters usable on their own
    opening("langle", 0x27E8),
    closing("rangle", 0x27E9),
    opening("lvert", '|'),
    closing("rvert", '|'),
    opening("lVert", 0x2016),
    closing("rVert", 0x2016),
    ord("vert", '|'),
    ord("|", 0x2016),
    ord("Vert", 0x2016),
    opening("lfloor", 0x230A),
    closing("rfloor", 0x230B),
    opening("lceil", 0x2308),
    closing("rceil", 0x2309),
    opening("lgroup", 0x27EE),
    closing("rgroup", 0x27EF),
    opening("lmoustache", 0x23B0),
    closing("rmoustache", 0x23B1),
    opening("ulcorner", 0x231C),
    closing("urcorner", 0x231D),
    opening("llcorner", 0x231E),
    closing("lrcorner", 0x231F),
    opening("llbracket", 0x27E6),
    closing("rrbracket", 0x27E7),
    ord("backslash", 0x5C),
    opening("lang", 0x27E8),
    closing("rang", 0x27E9),
    ord("And", '&'),
    // Greek capitals that look like Latin letters, and other names for symbols
    ord("Alpha", 0x391),
    ord("Beta", 0x392),
    ord("Epsilon", 0x395),
    ord("Zeta", 0x396),
    ord("Eta", 0x397),
    ord("Iota", 0x399),
    ord("Kappa", 0x39A),
    ord("Mu", 0x39C),
    ord("Nu", 0x39D),
    ord("Omicron", 0x39F),
    ord("Rho", 0x3A1),
    ord("Tau", 0x3A4),
    ord("Chi", 0x3A7),
    ord("thetasym", 0x3D1),
    rel("larr", 0x2190),
    rel("rarr", 0x2192),
    rel("lrarr", 0x2194),
    rel("harr", 0x2194),
    rel("uarr", 0x2191),
    rel("darr", 0x2193),
    rel("Larr", 0x21D0),
    rel("lArr", 0x21D0),
    rel("Rarr", 0x21D2),
    rel("rArr", 0x21D2),
    rel("Lrarr", 0x21D4),
    rel("lrArr", 0x21D4),
    rel("hArr", 0x21D4),
    rel("Harr", 0x21D4),
    rel("uArr", 0x21D1),
    rel("Uarr", 0x21D1),
    rel("dArr", 0x21D3),
    rel("Darr", 0x21D3),
    ord("weierp", 0x2118),
    ord("image", 0x2111),
    ord("real", 0x211C),
    ord("alef", 0x2135),
    ord("alefsym", 0x2135),
    ord("cnums", 0x2102),
    ord("exist", 0x2203),
    rel("isin", 0x2208),
    ord("empty", 0x2205),
    ord("clubs", 0x2663),
    ord("diamonds", 0x2662),
    ord("hearts", 0x2661),
    ord("spades", 0x2660),
    ord("bull", 0x2022),
    bin("sdot", 0x22C5),
    bin("plusmn", 0xB1),
    rel("sub", 0x2282),
    rel("sube", 0x2286),
    rel("supe", 0x2287),
    ord("Dagger", 0x2021),
    ord("sect", 0xA7),
    ord("circledR", 0xAE),
    ord("circledS", 0x24C8),
    ord("maltese", 0x2720),
    ord("minuso", 0x29B5),
    rel("origof", 0x22B6),
    rel("imageof", 0x22B7),
    ord("mathsterling", 0xA3),
    ord("Bbbk", 0x1D55C),
    rel("backepsilon", 0x220D),
    rel("blacktriangleleft", 0x25C0),
    rel("blacktriangleright", 0x25B6),
    rel("smallfrown", 0x2322),
    rel("smallsmile", 0x2323),
    rel("curlyeqprec", 0x22DE),
    rel("curlyeqsucc", 0x22DF),
    bin("doublecap", 0x22D2),
    bin("doublecup", 0x22D3),
    rel("gggtr", 0x22D9),
    rel("llless", 0x22D8),
    bin("gtrdot", 0x22D7),
    bin("lessdot", 0x22D6),
    rel("gtreqqless", 0x2A8C),
    rel("lesseqqgtr", 0x2A8B),
    rel("gnapprox", 0x2A8A),
    rel("lnapprox", 0x2A89),
    rel("gnsim", 0x22E7),
    rel("lnsim", 0x22E6),
    rel("gvertneqq", 0x2269),
    rel("lvertneqq", 0x2268),
    rel("ngeqq", 0x2271),
    rel("nleqq", 0x2270),
    rel("ngeqslant", 0x2271),
    rel("nleqslant", 0x2270),
    rel("npreceq", 0x22E0),
    rel("nsucceq", 0x22E1),
    rel("nshortmid", 0x2224),
    rel("nshortparallel", 0x2226),
    rel("nsubseteqq", 0x2288),
    rel("nsupseteqq", 0x2289),
    rel("ntrianglelefteq", 0x22EC),
    rel("ntrianglerighteq", 0x22ED),
    rel("nVdash", 0x22AE),
    rel("nVDash", 0x22AF),
    rel("precapprox", 0x2AB7),
    rel("succapprox", 0x2AB8),
    rel("precnapprox", 0x2AB9),
    rel("succnapprox", 0x2ABA),
    rel("precneqq", 0x2AB5),
    rel("succneqq", 0x2AB6),
    rel("subsetneqq", 0x2ACB),
    rel("supsetneqq", 0x2ACC),
    rel("varsubsetneqq", 0x2ACB),
    rel("varsupsetneqq", 0x2ACC),
    rel("vcentcolon", 0x2236),
    rel("dblcolon", 0x2237),
    rel("coloncolon", 0x2237),
    symbol("ldotp", Cls::Punct, '.'),
    opening("lBrace", 0x2983),
    closing("rBrace", 0x2984),
    ord("lq", 0x2018),
    ord("rq", 0x2019),
    opName("arctg", "arctg", 0),
    opName("arcctg", "arcctg", 0),
    opName("ch", "ch", 0),
    opName("cosec", "cosec", 0),
    opName("cotg", "cotg", 0),
    opName("ctg", "ctg", 0),
    opName("cth", "cth", 0),
    opName("sh", "sh", 0),
    opName("tg", "tg", 0),
    opName("th", "th", 0),
    opName("plim", "plim", 1),
    // text symbols (also accepted in math)
    ord("i", 0x131),
    ord("j", 0x237),
    ord("ss", 0xDF),
    ord("aa", 0xE5),
    ord("ae", 0xE6),
    ord("AE", 0xC6),
    ord("oe", 0x153),
    ord("OE", 0x152),
    ord("o", 0xF8),
    ord("O", 0xD8),
    ord("textdollar", '$'),
    ord("textunderscore", '_'),
    ord("textsterling", 0xA3),
    ord("textregistered", 0xAE),
    ord("textquoteleft", 0x2018),
    ord("textquoteright", 0x2019),
    ord("textquotedblleft", 0x201C),
    ord("textquotedblright", 0x201D),
    ord("textless", '<'),
    ord("textgreater", '>'),
    ord("textendash", 0x2013),
    ord("textemdash", 0x2014),
    ord("textdagger", 0x2020),
    ord("textdaggerdbl", 0x2021),
    ord("textbraceleft", '{'),
    ord("textbraceright", '}'),
    ord("textbar", '|'),
    ord("textbardbl", 0x2016),
    ord("textasciitilde", '~'),
    ord("textasciicircum", '^'),
};

const std::unordered_map<char32_t, Cls>& unicodeClasses() {
    static const std::unordered_map<char32_t, Cls> t = [] {
        std::unordered_map<char32_t, Cls> m;
        for (const CommandRow& e : kCommands) {
            if ((e.cmd.kind == CmdKind::Symbol || e.cmd.kind == CmdKind::BigOp) && e.cmd.cp > 127)
                m.emplace(e.cmd.cp, e.cmd.cls);
        }
        m[0x2026] = Cls::Inner;
        m[0x22EF] = Cls::Inner;
        return m;
    }();
    return t;
}

} // namespace

std::span<const CommandRow> symbolCommands() {
    return kCommands;
}

Cls classOfChar(char32_t cp) {
    switch (cp) {
    case '+':
    case '-':
    case '*':
    case 0x2212:
    case 0xB7:
        return Cls::Bin;
    case '=':
    case '<':
    case '>':
    case ':':
        return Cls::Rel;
    case ',':
    case ';':
        return Cls::Punct;
    case '(':
    case '[':
    case '{':
        return Cls::Open;
    case ')':
    case ']':
    case '}':
    case '!':
    case '?':
        return Cls::Close;
    default:
        break;
    }
    if (cp < 128)
        return Cls::Ord;
    const auto& t = unicodeClasses();
    auto it = t.find(cp);
    if (it != t.end())
        return it->second;
    if ((cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x27F0 && cp <= 0x27FF) ||
        (cp >= 0x2900 && cp <= 0x297F))
        return Cls::Rel;
    return Cls::Ord;
}

char32_t mathChar(char32_t cp) {
    switch (cp) {
    case '-':
        return 0x2212;
    case '*':
        return 0x2217;
    case '\'':
        return 0x2032;
    case 0xB7:
        return 0x22C5;
    default:
        return cp;
    }
}

namespace {

char32_t letterlikeHole(char32_t cp) {
    switch (cp) {
    case 0x1D455:
        return 0x210E;
    case 0x1D49D:
        return 0x212C;
    case 0x1D4A0:
        return 0x2130;
    case 0x1D4A1:
        return 0x2131;
    case 0x1D4A3:
        return 0x210B;
    case 0x1D4A4:
        return 0x2110;
    case 0x1D4A7:
        return 0x2112;
    case 0x1D4A8:
        return 0x2133;
    case 0x1D4AD:
        return 0x211B;
    case 0x1D4BA:
        return 0x212F;
    case 0x1D4BC:
        return 0x210A;
    case 0x1D4C4:
        return 0x2134;
    case 0x1D506:
        return 0x212D;
    case 0x1D50B:
        return 0x210C;
    case 0x1D50C:
        return 0x2111;
    case 0x1D515:
        return 0x211C;
    case 0x1D51D:
        return 0x2128;
    case 0x1D53A:
        return 0x2102;
    case 0x1D53F:
        return 0x210D;
    case 0x1D545:
        return 0x2115;
    case 0x1D547:
        return 0x2119;
    case 0x1D548:
        return 0x211A;
    case 0x1D549:
        return 0x211D;
    case 0x1D551:
        return 0x2124;
    default:
        return cp;
    }
}

// Index of a Greek letter in the math alphanumeric Greek blocks: 0..25 capitals
// (with capital theta symbol and nabla), 26..57 small letters and symbols; -1 otherwise.
int greekIndex(char32_t cp) {
    if (cp >= 0x391 && cp <= 0x3A9)
        return cp == 0x3A2 ? -1 : static_cast<int>(cp - 0x391);
    if (cp == 0x3F4)
        return 17;
    if (cp == 0x2207)
        return 25;
    if (cp >= 0x3B1 && cp <= 0x3C9)
        return 26 + static_cast<int>(cp - 0x3B1);
    switch (cp) {
    case 0x2202:
        return 51;
    case 0x3F5:
        return 52;
    case 0x3D1:
        return 53;
    case 0x3F0:
        return 54;
    case 0x3D5:
        return 55;
    case 0x3F1:
        return 56;
    case 0x3D6:
        return 57;
    default:
        return -1;
    }
}

} // namespace

char32_t mapVariant(char32_t cp, Variant v) {
    const bool upper = cp >= 'A' && cp <= 'Z';
    const bool lower = cp >= 'a' && cp <= 'z';
    const bool digit = cp >= '0' && cp <= '9';
    const int letter = upper ? int(cp - 'A') : lower ? 26 + int(cp - 'a') : -1;
    const int greek = letter < 0 && !digit ? greekIndex(cp) : -1;
    auto latin = [&](char32_t base) { return letterlikeHole(base + letter); };
    switch (v) {
    case Variant::Rm:
        return cp;
    case Variant::Normal:
    case Variant::It:
        if (letter >= 0)
            return latin(0x1D434);
        if (cp == 0x131)
            return 0x1D6A4;
        if (cp == 0x237)
            return 0x1D6A5;
        if (greek >= 26 && cp != 0x2202)
            return 0x1D6E2 + greek;
        if (greek >= 0 && greek < 25 && v == Variant::It)
            return 0x1D6E2 + greek;
        return cp;
    case Variant::Bf:
        if (letter >= 0)
            return latin(0x1D400);
        if (digit)
            return 0x1D7CE + (cp - '0');
        if (greek >= 0)
            return 0x1D6A8 + greek;
        return cp;
    case Variant::BfIt:
        if (letter >= 0)
            return latin(0x1D468);
        if (digit)
            return 0x1D7CE + (cp - '0');
        if (greek >= 0)
            return 0x1D71C + greek;
        return cp;
    case Variant::Bb:
        if (letter >= 0)
            return latin(0x1D538);
        if (digit)
            return 0x1D7D8 + (cp - '0');
        return cp;
    case Variant::Cal:
        return letter >= 0 ? latin(0x1D49C) : cp;
    case Variant::Frak:
        return letter >= 0 ? latin(0x1D504) : cp;
    case Variant::Sf:
        if (letter >= 0)
            return latin(0x1D5A0);
        if (digit)
            return 0x1D7E2 + (cp - '0');
        return cp;
    case Variant::SfBf:
        if (letter >= 0)
            return latin(0x1D5D4);
        if (digit)
            return 0x1D7EC + (cp - '0');
        if (greek >= 0)
            return 0x1D756 + greek;
        return cp;
    case Variant::SfIt:
        return letter >= 0 ? latin(0x1D608) : cp;
    case Variant::Scr:
        // Script letters are kept apart from \mathcal's (the same code points)
        // in a private range until drawn; see scriptLetter().
        return letter >= 0 ? 0xF0000 + letter : cp;
    case Variant::Tt:
        if (letter >= 0)
            return latin(0x1D670);
        if (digit)
            return 0x1D7F6 + (cp - '0');
        return cp;
    }
    return cp;
}

char32_t negated(char32_t cp) {
    switch (cp) {
    case '=':
        return 0x2260;
    case '<':
        return 0x226E;
    case '>':
        return 0x226F;
    case 0x2264:
        return 0x2270;
    case 0x2265:
        return 0x2271;
    case 0x2261:
        return 0x2262;
    case 0x223C:
        return 0x2241;
    case 0x2243:
        return 0x2244;
    case 0x2245:
        return 0x2247;
    case 0x2248:
        return 0x2249;
    case 0x2208:
        return 0x2209;
    case 0x220B:
        return 0x220C;
    case 0x2282:
        return 0x2284;
    case 0x2283:
        return 0x2285;
    case 0x2286:
        return 0x2288;
    case 0x2287:
        return 0x2289;
    case 0x2223:
        return 0x2224;
    case 0x2225:
        return 0x2226;
    case 0x227A:
        return 0x2280;
    case 0x227B:
        return 0x2281;
    case 0x22A2:
        return 0x22AC;
    case 0x22A8:
        return 0x22AD;
    case 0x2192:
        return 0x219B;
    case 0x2190:
        return 0x219A;
    case 0x2194:
        return 0x21AE;
    case 0x21D2:
        return 0x21CF;
    case 0x21D0:
        return 0x21CD;
    case 0x21D4:
        return 0x21CE;
    case 0x2203:
        return 0x2204;
    default:
        return 0;
    }
}

bool isDelimiter(char32_t cp) {
    switch (cp) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case '/':
    case 0x5C:
    case 0x27E8:
    case 0x27E9:
    case 0x2016:
    case 0x230A:
    case 0x230B:
    case 0x2308:
    case 0x2309:
    case 0x27EE:
    case 0x27EF:
    case 0x23B0:
    case 0x23B1:
    case 0x231C:
    case 0x231D:
    case 0x231E:
    case 0x231F:
    case 0x27E6:
    case 0x27E7:
    case 0x2191:
    case 0x2193:
    case 0x2195:
    case 0x21D1:
    case 0x21D3:
    case 0x21D5:
    case 0x2223:
    case 0x2225:
        return true;
    default:
        return false;
    }
}

char32_t delimiterChar(char32_t cp) {
    switch (cp) {
    case '<':
        return 0x27E8;
    case '>':
        return 0x27E9;
    default:
        return cp;
    }
}

} // namespace texmath::detail
