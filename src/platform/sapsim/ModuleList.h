// One line per simulated function module file (no include guard: read twice).
ZL_SAPSIM_MODULE(RfcSystemInfo)
ZL_SAPSIM_MODULE(TableRowCount)
ZL_SAPSIM_MODULE(Nametab)
ZL_SAPSIM_MODULE(ScmonCollect)
ZL_SAPSIM_MODULE(SwncCollectorStarter)
ZL_SAPSIM_MODULE(StadData)
ZL_SAPSIM_MODULE(ScanSource)
ZL_SAPSIM_MODULE(SystemTime)
