# An S4 class for the objects of every type in test-bad-input.R, defined
# once for the suite rather than as a side effect of one test file.
methods::setClass("TolvaneProbe", methods::representation(x = "numeric"))
