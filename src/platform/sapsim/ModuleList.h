// One line per simulated function module file (no include guard: read twice).
ZL_SAPSIM_MODULE(RfcSystemInfo)
ZL_SAPSIM_MODULE(CallTest)
