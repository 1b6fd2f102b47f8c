// The version of the tolvane headers, that of the R package that ships
// them (DESCRIPTION's Version, which a test keeps equal).

#ifndef TOLVANE_VERSION_H
#define TOLVANE_VERSION_H

#define TOLVANE_VERSION_MAJOR 0
#define TOLVANE_VERSION_MINOR 1
#define TOLVANE_VERSION_PATCH 0

#endif  // TOLVANE_VERSION_H
