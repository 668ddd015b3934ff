/* The sample's demo page. It calls the host through the page bridge (cefQuery with a JSON
 * request naming an "external" method), shows the answers and a live subscription. */
#ifndef SAMPLE_DEMO_PAGE_H_
#define SAMPLE_DEMO_PAGE_H_

/* Once loaded, the page sends four requests through one helper, which merges the arguments into an
   object beside the method name and passes it on as JSON text. Without window.cefQuery it writes
   "no bridge" into the time field and stops, so the other fields keep their initial text. A call
   with no failure handler gets an empty one, so a failed getTime or echo stays at "asking...". The
   persistent clock request counts each answer, the first showing 1. The literals join without
   newlines, so a // comment in the script would swallow everything after it. */
static const char kDemoPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>DoZurEzu demo</title>"
    "<style>body{font:15px sans-serif;margin:24px;background:#f4f7fb;color:#223}"
    "h1{font-size:22px;color:#1f5fa8}.box{background:#fff;border:1px solid #cdd8e6;"
    "border-radius:6px;padding:12px 16px;margin:10px 0}code{color:#a33}</style></head><body>"
    "<h1>DoZurEzu sample host</h1>"
    "<div class='box'>Host time: <b id='time'>asking...</b></div>"
    "<div class='box'>Echo: <b id='echo'>asking...</b></div>"
    "<div class='box'>Clock subscription: <b id='clock'>waiting...</b> (<span id='ticks'>0</span> "
    "ticks)</div>"
    "<div class='box'>Unknown method: <b id='unknown'>asking...</b></div>"
    "<script>"
    "function ask(method,args,persistent,ok,fail){"
    " var req={method:method};for(var k in args)req[k]=args[k];"
    " window.cefQuery({request:JSON.stringify(req),persistent:!!persistent,"
    "  onSuccess:ok,onFailure:fail||function(c,m){}});}"
    "function set(id,t){document.getElementById(id).textContent=t;}"
    "window.addEventListener('load',function(){"
    " if(!window.cefQuery){set('time','no bridge');return;}"
    " ask('external.getTime',{},false,function(r){set('time',r);});"
    " ask('external.echo',{text:'\\u4f60\\u597d, host'},false,function(r){set('echo',r);});"
    " var n=0;ask('external.subscribeClock',{},true,function(r){set('clock',r);set('ticks',++n);},"
    "  function(c,m){set('clock','ended: '+m);});"
    " ask('external.noSuchMethod',{},false,function(r){set('unknown',r);},"
    "  function(c,m){set('unknown','error '+c+': '+m);});"
    "});"
    "</script></body></html>";

#endif /* SAMPLE_DEMO_PAGE_H_ */
