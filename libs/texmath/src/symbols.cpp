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

#define SYM(n, c, cp) symbol(n, Cls::c, cp)
#define ORD(n, cp) SYM(n, Ord, cp)
#define BIN(n, cp) SYM(n, Bin, cp)
#define REL(n, cp) SYM(n, Rel, cp)
#define OPEN(n, cp) SYM(n, Open, cp)
#define CLOSE(n, cp) SYM(n, Close, cp)
#define BIGOP(n, cp, nolim) bigOp(n, cp, nolim)
#define OPNAME(n, t, lim) opName(n, t, lim)

constexpr CommandRow kCommands[] = {
    // Greek, lowercase (italic by default) and uppercase (upright by default)
    ORD("alpha", 0x3B1),
    ORD("beta", 0x3B2),
    ORD("gamma", 0x3B3),
    ORD("delta", 0x3B4),
    ORD("epsilon", 0x3F5),
    ORD("varepsilon", 0x3B5),
    ORD("zeta", 0x3B6),
    ORD("eta", 0x3B7),
    ORD("theta", 0x3B8),
    ORD("vartheta", 0x3D1),
    ORD("iota", 0x3B9),
    ORD("kappa", 0x3BA),
    ORD("varkappa", 0x3F0),
    ORD("lambda", 0x3BB),
    ORD("mu", 0x3BC),
    ORD("nu", 0x3BD),
    ORD("xi", 0x3BE),
    ORD("omicron", 0x3BF),
    ORD("pi", 0x3C0),
    ORD("varpi", 0x3D6),
    ORD("rho", 0x3C1),
    ORD("varrho", 0x3F1),
    ORD("sigma", 0x3C3),
    ORD("varsigma", 0x3C2),
    ORD("tau", 0x3C4),
    ORD("upsilon", 0x3C5),
    ORD("phi", 0x3D5),
    ORD("varphi", 0x3C6),
    ORD("chi", 0x3C7),
    ORD("psi", 0x3C8),
    ORD("omega", 0x3C9),
    ORD("digamma", 0x3DD),
    ORD("Gamma", 0x393),
    ORD("Delta", 0x394),
    ORD("Theta", 0x398),
    ORD("Lambda", 0x39B),
    ORD("Xi", 0x39E),
    ORD("Pi", 0x3A0),
    ORD("Sigma", 0x3A3),
    ORD("Upsilon", 0x3A5),
    ORD("Phi", 0x3A6),
    ORD("Psi", 0x3A8),
    ORD("Omega", 0x3A9),
    ORD("varGamma", 0x1D6E4),
    ORD("varDelta", 0x1D6E5),
    ORD("varTheta", 0x1D6E9),
    ORD("varLambda", 0x1D6EC),
    ORD("varXi", 0x1D6EF),
    ORD("varPi", 0x1D6F1),
    ORD("varSigma", 0x1D6F4),
    ORD("varUpsilon", 0x1D6F6),
    ORD("varPhi", 0x1D6F7),
    ORD("varPsi", 0x1D6F9),
    ORD("varOmega", 0x1D6FA),
    // letter-like and miscellaneous ordinary symbols
    ORD("aleph", 0x2135),
    ORD("beth", 0x2136),
    ORD("gimel", 0x2137),
    ORD("daleth", 0x2138),
    ORD("hbar", 0x210F),
    ORD("hslash", 0x210F),
    ORD("ell", 0x2113),
    ORD("wp", 0x2118),
    ORD("Re", 0x211C),
    ORD("Im", 0x2111),
    ORD("partial", 0x2202),
    ORD("nabla", 0x2207),
    ORD("infty", 0x221E),
    ORD("emptyset", 0x2205),
    ORD("varnothing", 0x2300),
    ORD("forall", 0x2200),
    ORD("exists", 0x2203),
    ORD("nexists", 0x2204),
    ORD("neg", 0xAC),
    ORD("lnot", 0xAC),
    ORD("top", 0x22A4),
    ORD("bot", 0x22A5),
    ORD("angle", 0x2220),
    ORD("measuredangle", 0x2221),
    ORD("sphericalangle", 0x2222),
    ORD("triangle", 0x25B3),
    ORD("vartriangle", 0x25B3),
    ORD("triangledown", 0x25BD),
    ORD("blacktriangle", 0x25B2),
    ORD("blacktriangledown", 0x25BC),
    ORD("surd", 0x221A),
    ORD("prime", 0x2032),
    ORD("backprime", 0x2035),
    ORD("degree", 0xB0),
    ORD("checkmark", 0x2713),
    ORD("square", 0x25A1),
    ORD("Box", 0x25A1),
    ORD("blacksquare", 0x25A0),
    ORD("lozenge", 0x25CA),
    ORD("blacklozenge", 0x29EB),
    ORD("Diamond", 0x25CA),
    ORD("clubsuit", 0x2663),
    ORD("diamondsuit", 0x2662),
    ORD("heartsuit", 0x2661),
    ORD("spadesuit", 0x2660),
    ORD("flat", 0x266D),
    ORD("natural", 0x266E),
    ORD("sharp", 0x266F),
    ORD("mho", 0x2127),
    ORD("complement", 0x2201),
    ORD("imath", 0x131),
    ORD("jmath", 0x237),
    ORD("eth", 0xF0),
    ORD("Finv", 0x2132),
    ORD("Game", 0x2141),
    ORD("bigstar", 0x2605),
    ORD("diagup", 0x2571),
    ORD("diagdown", 0x2572),
    ORD("dag", 0x2020),
    ORD("ddag", 0x2021),
    ORD("S", 0xA7),
    ORD("P", 0xB6),
    ORD("copyright", 0xA9),
    ORD("pounds", 0xA3),
    ORD("yen", 0xA5),
    ORD("euro", 0x20AC),
    ORD("textdegree", 0xB0),
    ORD("celsius", 0x2103),
    ORD("ohm", 0x2126),
    ORD("micro", 0xB5),
    ORD("R", 0x211D),
    ORD("N", 0x2115),
    ORD("Z", 0x2124),
    ORD("Q", 0x211A),
    ORD("C", 0x2102),
    ORD("reals", 0x211D),
    ORD("Reals", 0x211D),
    ORD("natnums", 0x2115),
    ORD("Complex", 0x2102),
    SYM("colon", Punct, ':'),
    SYM("hdots", Inner, 0x2026),
    ORD("AA", 0xC5),
    ORD("infin", 0x221E),
    ORD("textbackslash", 0x5C),
    // escaped characters
    ORD("%", '%'),
    ORD("$", '$'),
    ORD("#", '#'),
    ORD("&", '&'),
    ORD("_", '_'),
    OPEN("{", '{'),
    CLOSE("}", '}'),
    OPEN("lbrace", '{'),
    CLOSE("rbrace", '}'),
    OPEN("lbrack", '['),
    CLOSE("rbrack", ']'),
    OPEN("lparen", '('),
    CLOSE("rparen", ')'),
    // dots
    SYM("ldots", Inner, 0x2026),
    SYM("dots", Inner, 0x2026),
    SYM("dotsc", Inner, 0x2026),
    SYM("dotso", Inner, 0x2026),
    SYM("dotsb", Inner, 0x22EF),
    SYM("dotsm", Inner, 0x22EF),
    SYM("dotsi", Inner, 0x22EF),
    SYM("cdots", Inner, 0x22EF),
    SYM("mathellipsis", Inner, 0x2026),
    ORD("vdots", 0x22EE),
    SYM("ddots", Inner, 0x22F1),
    SYM("iddots", Inner, 0x22F0),
    SYM("adots", Inner, 0x22F0),
    SYM("textellipsis", Inner, 0x2026),
    // binary operators
    BIN("pm", 0xB1),
    BIN("mp", 0x2213),
    BIN("times", 0xD7),
    BIN("div", 0xF7),
    BIN("cdot", 0x22C5),
    BIN("centerdot", 0x22C5),
    BIN("circ", 0x2218),
    BIN("bullet", 0x2219),
    BIN("ast", 0x2217),
    BIN("star", 0x22C6),
    BIN("cap", 0x2229),
    BIN("cup", 0x222A),
    BIN("uplus", 0x228E),
    BIN("sqcap", 0x2293),
    BIN("sqcup", 0x2294),
    BIN("wedge", 0x2227),
    BIN("land", 0x2227),
    BIN("vee", 0x2228),
    BIN("lor", 0x2228),
    BIN("oplus", 0x2295),
    BIN("ominus", 0x2296),
    BIN("otimes", 0x2297),
    BIN("oslash", 0x2298),
    BIN("odot", 0x2299),
    BIN("setminus", 0x2216),
    BIN("smallsetminus", 0x2216),
    BIN("wr", 0x2240),
    BIN("diamond", 0x22C4),
    BIN("triangleleft", 0x25C1),
    BIN("triangleright", 0x25B7),
    BIN("bigtriangleup", 0x25B3),
    BIN("bigtriangledown", 0x25BD),
    BIN("amalg", 0x2A3F),
    BIN("dagger", 0x2020),
    BIN("ddagger", 0x2021),
    BIN("bigcirc", 0x25EF),
    BIN("ltimes", 0x22C9),
    BIN("rtimes", 0x22CA),
    BIN("leftthreetimes", 0x22CB),
    BIN("rightthreetimes", 0x22CC),
    BIN("circledast", 0x229B),
    BIN("circledcirc", 0x229A),
    BIN("circleddash", 0x229D),
    BIN("boxplus", 0x229E),
    BIN("boxminus", 0x229F),
    BIN("boxtimes", 0x22A0),
    BIN("boxdot", 0x22A1),
    BIN("dotplus", 0x2214),
    BIN("divideontimes", 0x22C7),
    BIN("intercal", 0x22BA),
    BIN("veebar", 0x22BB),
    BIN("barwedge", 0x22BC),
    BIN("curlywedge", 0x22CF),
    BIN("curlyvee", 0x22CE),
    BIN("Cap", 0x22D2),
    BIN("Cup", 0x22D3),
    BIN("lhd", 0x22B2),
    BIN("rhd", 0x22B3),
    BIN("unlhd", 0x22B4),
    BIN("unrhd", 0x22B5),
    BIN("cdotp", 0x22C5),
    BIN("doublebarwedge", 0x2A5E),
    // relations
    REL("leq", 0x2264),
    REL("le", 0x2264),
    REL("geq", 0x2265),
    REL("ge", 0x2265),
    REL("neq", 0x2260),
    REL("ne", 0x2260),
    REL("equiv", 0x2261),
    REL("approx", 0x2248),
    REL("approxeq", 0x224A),
    REL("sim", 0x223C),
    REL("simeq", 0x2243),
    REL("cong", 0x2245),
    REL("propto", 0x221D),
    REL("varpropto", 0x221D),
    REL("ll", 0x226A),
    REL("gg", 0x226B),
    REL("lll", 0x22D8),
    REL("ggg", 0x22D9),
    REL("subset", 0x2282),
    REL("supset", 0x2283),
    REL("subseteq", 0x2286),
    REL("supseteq", 0x2287),
    REL("subsetneq", 0x228A),
    REL("supsetneq", 0x228B),
    REL("nsubseteq", 0x2288),
    REL("nsupseteq", 0x2289),
    REL("subseteqq", 0x2AC5),
    REL("supseteqq", 0x2AC6),
    REL("Subset", 0x22D0),
    REL("Supset", 0x22D1),
    REL("sqsubset", 0x228F),
    REL("sqsupset", 0x2290),
    REL("sqsubseteq", 0x2291),
    REL("sqsupseteq", 0x2292),
    REL("in", 0x2208),
    REL("notin", 0x2209),
    REL("ni", 0x220B),
    REL("owns", 0x220B),
    REL("notni", 0x220C),
    REL("perp", 0x22A5),
    REL("parallel", 0x2225),
    REL("nparallel", 0x2226),
    REL("mid", 0x2223),
    REL("nmid", 0x2224),
    REL("shortmid", 0x2223),
    REL("shortparallel", 0x2225),
    REL("vdash", 0x22A2),
    REL("dashv", 0x22A3),
    REL("models", 0x22A8),
    REL("vDash", 0x22A8),
    REL("Vdash", 0x22A9),
    REL("Vvdash", 0x22AA),
    REL("nvdash", 0x22AC),
    REL("nvDash", 0x22AD),
    REL("prec", 0x227A),
    REL("succ", 0x227B),
    REL("preceq", 0x2AAF),
    REL("succeq", 0x2AB0),
    REL("preccurlyeq", 0x227C),
    REL("succcurlyeq", 0x227D),
    REL("precsim", 0x227E),
    REL("succsim", 0x227F),
    REL("asymp", 0x224D),
    REL("doteq", 0x2250),
    REL("doteqdot", 0x2251),
    REL("Doteq", 0x2251),
    REL("bowtie", 0x22C8),
    REL("Join", 0x22C8),
    REL("smile", 0x2323),
    REL("frown", 0x2322),
    REL("triangleq", 0x225C),
    REL("coloneqq", 0x2254),
    REL("eqqcolon", 0x2255),
    REL("coloneq", 0x2254),
    REL("Coloneqq", 0x2A74),
    REL("eqcirc", 0x2256),
    REL("circeq", 0x2257),
    REL("bumpeq", 0x224F),
    REL("Bumpeq", 0x224E),
    REL("leqq", 0x2266),
    REL("geqq", 0x2267),
    REL("leqslant", 0x2A7D),
    REL("geqslant", 0x2A7E),
    REL("eqslantless", 0x2A95),
    REL("eqslantgtr", 0x2A96),
    REL("lesssim", 0x2272),
    REL("gtrsim", 0x2273),
    REL("lessapprox", 0x2A85),
    REL("gtrapprox", 0x2A86),
    REL("lessgtr", 0x2276),
    REL("gtrless", 0x2277),
    REL("lesseqgtr", 0x22DA),
    REL("gtreqless", 0x22DB),
    REL("nless", 0x226E),
    REL("ngtr", 0x226F),
    REL("nleq", 0x2270),
    REL("ngeq", 0x2271),
    REL("lneq", 0x2A87),
    REL("gneq", 0x2A88),
    REL("lneqq", 0x2268),
    REL("gneqq", 0x2269),
    REL("nsim", 0x2241),
    REL("ncong", 0x2247),
    REL("nequiv", 0x2262),
    REL("backsim", 0x223D),
    REL("backsimeq", 0x22CD),
    REL("thicksim", 0x223C),
    REL("thickapprox", 0x2248),
    REL("between", 0x226C),
    REL("pitchfork", 0x22D4),
    REL("vartriangleleft", 0x22B2),
    REL("vartriangleright", 0x22B3),
    REL("trianglelefteq", 0x22B4),
    REL("trianglerighteq", 0x22B5),
    REL("multimap", 0x22B8),
    REL("therefore", 0x2234),
    REL("because", 0x2235),
    REL("Colon", 0x2237),
    REL("ratio", 0x2236),
    REL("lt", '<'),
    REL("gt", '>'),
    REL("eqsim", 0x2242),
    REL("divides", 0x2223),
    REL("risingdotseq", 0x2253),
    REL("fallingdotseq", 0x2252),
    REL("precnsim", 0x22E8),
    REL("succnsim", 0x22E9),
    REL("ntriangleleft", 0x22EA),
    REL("ntriangleright", 0x22EB),
    REL("nprec", 0x2280),
    REL("nsucc", 0x2281),
    REL("nsubset", 0x2284),
    REL("nsupset", 0x2285),
    REL("varsubsetneq", 0x228A),
    REL("varsupsetneq", 0x228B),
    // arrows
    REL("to", 0x2192),
    REL("rightarrow", 0x2192),
    REL("leftarrow", 0x2190),
    REL("gets", 0x2190),
    REL("leftrightarrow", 0x2194),
    REL("Rightarrow", 0x21D2),
    REL("Leftarrow", 0x21D0),
    REL("Leftrightarrow", 0x21D4),
    REL("longrightarrow", 0x27F6),
    REL("longleftarrow", 0x27F5),
    REL("longleftrightarrow", 0x27F7),
    REL("Longrightarrow", 0x27F9),
    REL("Longleftarrow", 0x27F8),
    REL("Longleftrightarrow", 0x27FA),
    REL("mapsto", 0x21A6),
    REL("longmapsto", 0x27FC),
    REL("mapsfrom", 0x21A4),
    REL("uparrow", 0x2191),
    REL("downarrow", 0x2193),
    REL("updownarrow", 0x2195),
    REL("Uparrow", 0x21D1),
    REL("Downarrow", 0x21D3),
    REL("Updownarrow", 0x21D5),
    REL("nearrow", 0x2197),
    REL("searrow", 0x2198),
    REL("swarrow", 0x2199),
    REL("nwarrow", 0x2196),
    REL("hookrightarrow", 0x21AA),
    REL("hookleftarrow", 0x21A9),
    REL("rightharpoonup", 0x21C0),
    REL("rightharpoondown", 0x21C1),
    REL("leftharpoonup", 0x21BC),
    REL("leftharpoondown", 0x21BD),
    REL("rightleftharpoons", 0x21CC),
    REL("leftrightharpoons", 0x21CB),
    REL("rightleftarrows", 0x21C4),
    REL("leftrightarrows", 0x21C6),
    REL("rightrightarrows", 0x21C9),
    REL("leftleftarrows", 0x21C7),
    REL("upuparrows", 0x21C8),
    REL("downdownarrows", 0x21CA),
    REL("twoheadrightarrow", 0x21A0),
    REL("twoheadleftarrow", 0x219E),
    REL("leadsto", 0x21DD),
    REL("rightsquigarrow", 0x21DD),
    REL("leftrightsquigarrow", 0x21AD),
    REL("circlearrowleft", 0x21BA),
    REL("circlearrowright", 0x21BB),
    REL("curvearrowleft", 0x21B6),
    REL("curvearrowright", 0x21B7),
    REL("upharpoonleft", 0x21BF),
    REL("upharpoonright", 0x21BE),
    REL("restriction", 0x21BE),
    REL("downharpoonleft", 0x21C3),
    REL("downharpoonright", 0x21C2),
    REL("Rrightarrow", 0x21DB),
    REL("Lleftarrow", 0x21DA),
    REL("nrightarrow", 0x219B),
    REL("nleftarrow", 0x219A),
    REL("nRightarrow", 0x21CF),
    REL("nLeftarrow", 0x21CD),
    REL("nleftrightarrow", 0x21AE),
    REL("nLeftrightarrow", 0x21CE),
    REL("looparrowleft", 0x21AB),
    REL("looparrowright", 0x21AC),
    REL("Lsh", 0x21B0),
    REL("Rsh", 0x21B1),
    REL("dashrightarrow", 0x21E2),
    REL("dashleftarrow", 0x21E0),
    REL("leftarrowtail", 0x21A2),
    REL("rightarrowtail", 0x21A3),
    REL("implies", 0x27F9),
    REL("impliedby", 0x27F8),
    REL("iff", 0x27FA),
    REL("longleftrightarrows", 0x21C4),
    // large operators
    BIGOP("sum", 0x2211, 0),
    BIGOP("prod", 0x220F, 0),
    BIGOP("coprod", 0x2210, 0),
    BIGOP("bigcup", 0x22C3, 0),
    BIGOP("bigcap", 0x22C2, 0),
    BIGOP("bigvee", 0x22C1, 0),
    BIGOP("bigwedge", 0x22C0, 0),
    BIGOP("bigoplus", 0x2A01, 0),
    BIGOP("bigotimes", 0x2A02, 0),
    BIGOP("bigodot", 0x2A00, 0),
    BIGOP("biguplus", 0x2A04, 0),
    BIGOP("bigsqcup", 0x2A06, 0),
    BIGOP("int", 0x222B, 1),
    BIGOP("intop", 0x222B, 0),
    BIGOP("iint", 0x222C, 1),
    BIGOP("iiint", 0x222D, 1),
    BIGOP("iiiint", 0x2A0C, 1),
    BIGOP("oint", 0x222E, 1),
    BIGOP("oiint", 0x222F, 1),
    BIGOP("oiiint", 0x2230, 1),
    BIGOP("smallint", 0x222B, 1),
    BIGOP("intclockwise", 0x2231, 1),
    BIGOP("varointclockwise", 0x2232, 1),
    BIGOP("ointctrclockwise", 0x2233, 1),
    // named functions
    OPNAME("sin", "sin", 0),
    OPNAME("cos", "cos", 0),
    OPNAME("tan", "tan", 0),
    OPNAME("cot", "cot", 0),
    OPNAME("sec", "sec", 0),
    OPNAME("csc", "csc", 0),
    OPNAME("arcsin", "arcsin", 0),
    OPNAME("arccos", "arccos", 0),
    OPNAME("arctan", "arctan", 0),
    OPNAME("arccot", "arccot", 0),
    OPNAME("sinh", "sinh", 0),
    OPNAME("cosh", "cosh", 0),
    OPNAME("tanh", "tanh", 0),
    OPNAME("coth", "coth", 0),
    OPNAME("sech", "sech", 0),
    OPNAME("csch", "csch", 0),
    OPNAME("log", "log", 0),
    OPNAME("ln", "ln", 0),
    OPNAME("lg", "lg", 0),
    OPNAME("exp", "exp", 0),
    OPNAME("arg", "arg", 0),
    OPNAME("deg", "deg", 0),
    OPNAME("dim", "dim", 0),
    OPNAME("hom", "hom", 0),
    OPNAME("ker", "ker", 0),
    OPNAME("sgn", "sgn", 0),
    OPNAME("tr", "tr", 0),
    OPNAME("Tr", "Tr", 0),
    OPNAME("rank", "rank", 0),
    OPNAME("span", "span", 0),
    OPNAME("lim", "lim", 1),
    OPNAME("liminf", "lim\u2009inf", 1),
    OPNAME("limsup", "lim\u2009sup", 1),
    OPNAME("max", "max", 1),
    OPNAME("min", "min", 1),
    OPNAME("sup", "sup", 1),
    OPNAME("inf", "inf", 1),
    OPNAME("det", "det", 1),
    OPNAME("gcd", "gcd", 1),
    OPNAME("lcm", "lcm", 1),
    OPNAME("Pr", "Pr", 1),
    OPNAME("argmax", "arg\u2009max", 1),
    OPNAME("argmin", "arg\u2009min", 1),
    OPNAME("injlim", "inj\u2009lim", 1),
    OPNAME("projlim", "proj\u2009lim", 1),
    // delimiters usable on their own
    OPEN("langle", 0x27E8),
    CLOSE("rangle", 0x27E9),
    OPEN("lvert", '|'),
    CLOSE("rvert", '|'),
    OPEN("lVert", 0x2016),
    CLOSE("rVert", 0x2016),
    ORD("vert", '|'),
    ORD("|", 0x2016),
    ORD("Vert", 0x2016),
    OPEN("lfloor", 0x230A),
    CLOSE("rfloor", 0x230B),
    OPEN("lceil", 0x2308),
    CLOSE("rceil", 0x2309),
    OPEN("lgroup", 0x27EE),
    CLOSE("rgroup", 0x27EF),
    OPEN("lmoustache", 0x23B0),
    CLOSE("rmoustache", 0x23B1),
    OPEN("ulcorner", 0x231C),
    CLOSE("urcorner", 0x231D),
    OPEN("llcorner", 0x231E),
    CLOSE("lrcorner", 0x231F),
    OPEN("llbracket", 0x27E6),
    CLOSE("rrbracket", 0x27E7),
    ORD("backslash", 0x5C),
    OPEN("lang", 0x27E8),
    CLOSE("rang", 0x27E9),
    ORD("And", '&'),
    // Greek capitals that look like Latin letters, and other names for symbols
    ORD("Alpha", 0x391),
    ORD("Beta", 0x392),
    ORD("Epsilon", 0x395),
    ORD("Zeta", 0x396),
    ORD("Eta", 0x397),
    ORD("Iota", 0x399),
    ORD("Kappa", 0x39A),
    ORD("Mu", 0x39C),
    ORD("Nu", 0x39D),
    ORD("Omicron", 0x39F),
    ORD("Rho", 0x3A1),
    ORD("Tau", 0x3A4),
    ORD("Chi", 0x3A7),
    ORD("thetasym", 0x3D1),
    REL("larr", 0x2190),
    REL("rarr", 0x2192),
    REL("lrarr", 0x2194),
    REL("harr", 0x2194),
    REL("uarr", 0x2191),
    REL("darr", 0x2193),
    REL("Larr", 0x21D0),
    REL("lArr", 0x21D0),
    REL("Rarr", 0x21D2),
    REL("rArr", 0x21D2),
    REL("Lrarr", 0x21D4),
    REL("lrArr", 0x21D4),
    REL("hArr", 0x21D4),
    REL("Harr", 0x21D4),
    REL("uArr", 0x21D1),
    REL("Uarr", 0x21D1),
    REL("dArr", 0x21D3),
    REL("Darr", 0x21D3),
    ORD("weierp", 0x2118),
    ORD("image", 0x2111),
    ORD("real", 0x211C),
    ORD("alef", 0x2135),
    ORD("alefsym", 0x2135),
    ORD("cnums", 0x2102),
    ORD("exist", 0x2203),
    REL("isin", 0x2208),
    ORD("empty", 0x2205),
    ORD("clubs", 0x2663),
    ORD("diamonds", 0x2662),
    ORD("hearts", 0x2661),
    ORD("spades", 0x2660),
    ORD("bull", 0x2022),
    BIN("sdot", 0x22C5),
    BIN("plusmn", 0xB1),
    REL("sub", 0x2282),
    REL("sube", 0x2286),
    REL("supe", 0x2287),
    ORD("Dagger", 0x2021),
    ORD("sect", 0xA7),
    ORD("circledR", 0xAE),
    ORD("circledS", 0x24C8),
    ORD("maltese", 0x2720),
    ORD("minuso", 0x29B5),
    REL("origof", 0x22B6),
    REL("imageof", 0x22B7),
    ORD("mathsterling", 0xA3),
    ORD("Bbbk", 0x1D55C),
    REL("backepsilon", 0x220D),
    REL("blacktriangleleft", 0x25C0),
    REL("blacktriangleright", 0x25B6),
    REL("smallfrown", 0x2322),
    REL("smallsmile", 0x2323),
    REL("curlyeqprec", 0x22DE),
    REL("curlyeqsucc", 0x22DF),
    BIN("doublecap", 0x22D2),
    BIN("doublecup", 0x22D3),
    REL("gggtr", 0x22D9),
    REL("llless", 0x22D8),
    BIN("gtrdot", 0x22D7),
    BIN("lessdot", 0x22D6),
    REL("gtreqqless", 0x2A8C),
    REL("lesseqqgtr", 0x2A8B),
    REL("gnapprox", 0x2A8A),
    REL("lnapprox", 0x2A89),
    REL("gnsim", 0x22E7),
    REL("lnsim", 0x22E6),
    REL("gvertneqq", 0x2269),
    REL("lvertneqq", 0x2268),
    REL("ngeqq", 0x2271),
    REL("nleqq", 0x2270),
    REL("ngeqslant", 0x2271),
    REL("nleqslant", 0x2270),
    REL("npreceq", 0x22E0),
    REL("nsucceq", 0x22E1),
    REL("nshortmid", 0x2224),
    REL("nshortparallel", 0x2226),
    REL("nsubseteqq", 0x2288),
    REL("nsupseteqq", 0x2289),
    REL("ntrianglelefteq", 0x22EC),
    REL("ntrianglerighteq", 0x22ED),
    REL("nVdash", 0x22AE),
    REL("nVDash", 0x22AF),
    REL("precapprox", 0x2AB7),
    REL("succapprox", 0x2AB8),
    REL("precnapprox", 0x2AB9),
    REL("succnapprox", 0x2ABA),
    REL("precneqq", 0x2AB5),
    REL("succneqq", 0x2AB6),
    REL("subsetneqq", 0x2ACB),
    REL("supsetneqq", 0x2ACC),
    REL("varsubsetneqq", 0x2ACB),
    REL("varsupsetneqq", 0x2ACC),
    REL("vcentcolon", 0x2236),
    REL("dblcolon", 0x2237),
    REL("coloncolon", 0x2237),
    SYM("ldotp", Punct, '.'),
    OPEN("lBrace", 0x2983),
    CLOSE("rBrace", 0x2984),
    ORD("lq", 0x2018),
    ORD("rq", 0x2019),
    OPNAME("arctg", "arctg", 0),
    OPNAME("arcctg", "arcctg", 0),
    OPNAME("ch", "ch", 0),
    OPNAME("cosec", "cosec", 0),
    OPNAME("cotg", "cotg", 0),
    OPNAME("ctg", "ctg", 0),
    OPNAME("cth", "cth", 0),
    OPNAME("sh", "sh", 0),
    OPNAME("tg", "tg", 0),
    OPNAME("th", "th", 0),
    OPNAME("plim", "plim", 1),
    // text symbols (also accepted in math)
    ORD("i", 0x131),
    ORD("j", 0x237),
    ORD("ss", 0xDF),
    ORD("aa", 0xE5),
    ORD("ae", 0xE6),
    ORD("AE", 0xC6),
    ORD("oe", 0x153),
    ORD("OE", 0x152),
    ORD("o", 0xF8),
    ORD("O", 0xD8),
    ORD("textdollar", '$'),
    ORD("textunderscore", '_'),
    ORD("textsterling", 0xA3),
    ORD("textregistered", 0xAE),
    ORD("textquoteleft", 0x2018),
    ORD("textquoteright", 0x2019),
    ORD("textquotedblleft", 0x201C),
    ORD("textquotedblright", 0x201D),
    ORD("textless", '<'),
    ORD("textgreater", '>'),
    ORD("textendash", 0x2013),
    ORD("textemdash", 0x2014),
    ORD("textdagger", 0x2020),
    ORD("textdaggerdbl", 0x2021),
    ORD("textbraceleft", '{'),
    ORD("textbraceright", '}'),
    ORD("textbar", '|'),
    ORD("textbardbl", 0x2016),
    ORD("textasciitilde", '~'),
    ORD("textasciicircum", '^'),
};

#undef OPNAME
#undef BIGOP
#undef CLOSE
#undef OPEN
#undef REL
#undef BIN
#undef ORD
#undef SYM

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
