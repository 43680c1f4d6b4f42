#!/usr/bin/env bash
# Renders the formula gallery of docs/math.md into docs/math/*.png with the
# texmath-render CLI. Usage: libs/texmath/tools/render-gallery.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build}
render="$build/bin/texmath-render"
out=docs/math
mkdir -p "$out"

# name | display or inline | formula (names ending in -1x: device-pixel ratio 1)
gallery=(
  'fractions|display|\frac{1}{2} + \frac{a+b}{c-d} = \cfrac{1}{1 + \cfrac{1}{1 + \cfrac{1}{x}}}'
  'fractions-inline|inline|y = \frac{1}{2}x^2 + \frac{a}{b}, \quad \binom{n}{k} = \frac{n!}{k!\,(n-k)!}'
  'nested-scripts|display|e^{x^{2}} + a_{i_{j}}^{k} + x_1'"'"' + f^{(n)}(x) + \sum_{i=1}^{n} x_i^2'
  'integrals|display|\int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2} \qquad \oint_C \mathbf{F}\cdot d\mathbf{r} = \iint_S (\nabla\times\mathbf{F})\cdot d\mathbf{S}'
  'limits|display|\lim_{n\to\infty}\left(1+\frac{1}{n}\right)^n = e \qquad \prod_{p\ \text{prime}} \frac{1}{1-p^{-s}} = \sum_{n=1}^{\infty} \frac{1}{n^s}'
  'limits-inline|inline|\sum_{i=1}^{n} i = \frac{n(n+1)}{2}, \quad \lim_{x\to 0}\frac{\sin x}{x} = 1, \quad \int_a^b f(x)\,dx'
  'matrices|display|\begin{pmatrix} a & b \\ c & d \end{pmatrix} \begin{bmatrix} 1 & 0 & 0 \\ 0 & 1 & 0 \\ 0 & 0 & 1 \end{bmatrix} \det\begin{vmatrix} a & b \\ c & d \end{vmatrix} = ad - bc'
  'array|display|\left[\begin{array}{cc|c} 1 & 2 & 3 \\ 4 & 5 & 6 \\ \hline 7 & 8 & 9 \end{array}\right]'
  'cases|display||x| = \begin{cases} x & \text{if } x \ge 0 \\ -x & \text{otherwise} \end{cases}'
  'aligned|display|\begin{aligned} (a+b)^2 &= (a+b)(a+b) \\ &= a^2 + 2ab + b^2 \\ \nabla\cdot\mathbf{E} &= \frac{\rho}{\varepsilon_0} \end{aligned}'
  'boxed|display|\boxed{E = mc^2} \qquad \boxed{x = \frac{-b \pm \sqrt{b^2-4ac}}{2a}}'
  'braces|display|\underbrace{1 + 1 + \cdots + 1}_{n\ \text{times}} = \overbrace{a + b + c}^{\text{three terms}}'
  'delimiters|display|\left( \left[ \left\{ \frac{\frac{a}{b}}{\frac{c}{d}} \right\} \right] \right) \quad \big( \Big( \bigg( \Bigg( \quad \left\langle \psi \middle| \phi \right\rangle'
  'radicals|display|\sqrt{2} + \sqrt[3]{x^3+y^3} + \sqrt{1 + \sqrt{1 + \sqrt{1 + x}}} + \sqrt{\frac{a}{b}}'
  'accents|display|\hat{x}\ \bar{y}\ \vec{F}\ \dot{x}\ \ddot{x}\ \tilde{n}\ \widehat{xyz}\ \widetilde{AB}\ \overline{z+w}\ \overrightarrow{AB}'
  'relations|display|\overset{\text{def}}{=}\ \ A \xrightarrow[\text{below}]{\text{above}} B \ \ \not\equiv\ \ \cancel{x}\ \ a \equiv b \pmod{n}'
  'fonts|display|\mathbb{R}\ \mathcal{L}\ \mathfrak{g}\ \mathbf{v}\ \boldsymbol{\alpha}\ \mathsf{S}\ \mathtt{x}\ \mathrm{d}x \quad \text{速度} = \frac{\text{距离}}{\text{时间}}'
  'chemistry|display|\ce{2H2 + O2 -> 2H2O} \qquad \ce{CaCO3 ->[\Delta] CaO + CO2 ^} \qquad \ce{N2 + 3H2 <=> 2NH3}'
  'chemistry-ions|display|\ce{SO4^2- + Ba^2+ -> BaSO4 v} \qquad \ce{CuSO4*5H2O} \qquad \ce{^{14}_{6}C} \qquad \pu{8.314 J mol-1 K-1}'
  'arrows-1x|display|A \xrightarrow[\text{below}]{\text{above the arrow}} B \xleftrightarrow{\quad} C \quad \overrightarrow{ABCD} \quad \ce{A <=>[k_1][k_{-1}] B} \quad \overbrace{a+b+c+d}^{4}'
  'arrows|display|A \xrightarrow[\text{below}]{\text{above the arrow}} B \xleftrightarrow{\quad} C \quad \overrightarrow{ABCD} \quad \ce{A <=>[k_1][k_{-1}] B} \quad \overbrace{a+b+c+d}^{4}'
  'dots-1x|display|a_1 + \dots + a_n, \quad 1, 2, \dots, n \quad \begin{pmatrix} a_{11} & \cdots & a_{1n} \\ \vdots & \ddots & \vdots \\ a_{m1} & \cdots & a_{mn} \end{pmatrix}'
  'dots|display|a_1 + \dots + a_n, \quad 1, 2, \dots, n \quad \begin{pmatrix} a_{11} & \cdots & a_{1n} \\ \vdots & \ddots & \vdots \\ a_{m1} & \cdots & a_{mn} \end{pmatrix}'
  'numbered|display|\begin{align} \nabla \cdot \mathbf{E} &= \frac{\rho}{\varepsilon_0} \\ \nabla \cdot \mathbf{B} &= 0 \notag \\ \nabla \times \mathbf{E} &= -\frac{\partial \mathbf{B}}{\partial t} \end{align}'
  'tags|display|\begin{align*} (a+b)^2 &= a^2 + 2ab + b^2 \tag{1} \\ (a-b)^2 &= a^2 - 2ab + b^2 \tag{2} \\ a^2 - b^2 &= (a+b)(a-b) \tag*{($\ast$)} \end{align*}'
  'sizes-and-boxes|display|{\tiny a}\,{\small a}\,a\,{\large a}\,{\Huge a} \quad x\rule[-0.2em]{1.5em}{0.6em}y \quad \genfrac[]{0pt}{0}{n}{k} \quad {a \brace b} \quad \mathrlap{\,/}{=} \quad \fcolorbox{teal}{lightyellow}{$x$} \quad \TeX\ \LaTeX\ \KaTeX'
  'text-and-script|display|\text{caf\'"'"'e, na\"ive, \v{s}ir, \AA ngstr\"om, \ss, \sout{old}} \quad \mathscr{L} \mathscr{H} \mathscr{F} \text{ vs } \mathcal{L} \mathcal{H} \mathcal{F} \quad \Bbbk \quad \mathsfit{Ab}'
  'notation|display|\bra{\phi} \ket{\psi} = \Braket{\phi | \frac{\partial}{\partial t} | \psi} \quad \Set{x | x < \tfrac12} \quad \phase{-78^\circ} \quad a_{\angl n} \quad \overlinesegment{AB} \quad \def\sq#1{#1^2} \sq{x} + \sq{y}'
  'macros-and-stretch|display|\newcommand{\norm}[2][2]{\left\lVert #2 \right\rVert_{#1}} \norm{x} \le \norm[1]{x} \quad \begin{pmatrix} \frac12 & 0 \\ 0 & \frac13 \end{pmatrix} \renewcommand{\arraystretch}{1.5} \begin{pmatrix} \frac12 & 0 \\ 0 & \frac13 \end{pmatrix}'
  'diagram|display|\begin{CD} A @>f>> B \\ @VgVV @AAhA \\ C @= D \end{CD}'
  'colour-and-errors|display|\color{blue} a + \textcolor{teal}{b} = c \quad \color{black} \frac{1}{\unknowncommand} + x^{2'
)

for entry in "${gallery[@]}"; do
  name=${entry%%|*}
  rest=${entry#*|}
  style=${rest%%|*}
  tex=${rest#*|}
  dpr=2
  [[ $name == *-1x ]] && dpr=1
  "$render" "--$style" --size 24 --dpr "$dpr" --margin 6 -o "$out/$name.png" -- "$tex" 2>/dev/null
  echo "$out/$name.png"
done
