#pragma once

// Rows of the data-driven tests of the document model.
void chatRows();
void entryRows();
void chatNormalisationRows();
void hostileInputRows();
