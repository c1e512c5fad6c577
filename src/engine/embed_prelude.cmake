# Turns prelude.pl into a C++ source holding its text.
file(READ ${INPUT} content)
file(WRITE ${OUTPUT} "// Generated from prelude.pl at build time.\nnamespace engine {\nextern const char* const g_preludeText;\nconst char* const g_preludeText = R\"PRELUDE(${content})PRELUDE\";\n}\n")
