"""The Brumalog tools: the commands beside the recorder and what they share.

Shared modules, standard library only:
- month: the month files (AL_yyyy-mm.txt): their names, header and rows, the
  French local time they are written in, gaps, and text safe for a terminal.
- times: the times and durations of every command's options, one rule for
  all, and the table of them that ends each command's --help.
- aqi: the air-quality indexes (US EPA AQI, UK DAQI, European AQI) of PM2.5
  and PM10, their categories and colours, and a day's index.
- sensor: the question Brumalog asks a sensor and the judgement of its answer.
- folder: a sensor's folder: its AL_Config.txt, the device id kept beside it,
  its month files and the name it is shown by.
- durable: the one way a file a user keeps is written: whole, by rename, and
  flushed to the disk.
- chart: the chart of a month's readings, drawn by the report (inline SVG) and
  the plot (gnuplot): panels, series and where they break, index bands, axes;
  and the grid of a year's hours that the report's year page draws.
- year: the report's page of a year, its daily rhythm as a heat map and its
  months' means, made from the figures the report keeps of each month.
- jobs: the --jobs option, and work on several month files at once in worker
  processes, its results in order.

One module per command, each with main(argv) -> exit status, run by the
launcher of the same name in tools/:
- plot (brumalog-plot): pictures and summaries of month files.
- report (brumalog-report): the static HTML report of one or more folders.
- export (brumalog-export): rows for InfluxDB, PostgreSQL or Prometheus, and
  the push to InfluxDB with its bookmark.
- check (brumalog-check): whether a folder is still receiving readings.
- find (brumalog-find): the sensors announced on the local network, a folder
  set up with one, and a folder that follows its sensor's address.
- alarm (brumalog-alarm): alarms on the readings, once per episode, through
  a command, a web request or sendmail.
- sim (airlink-sim): a stand-in sensor for trying and testing Brumalog.
"""
