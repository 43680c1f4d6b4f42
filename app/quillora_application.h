#pragma once

int runQuillora(int argc, char* argv[]);
