<?php

namespace App\Providers;

use Closure;
use Illuminate\Support\ServiceProvider;
use Throwable;

// PHP's own functions and constants are named from the global namespace: PHP then binds
// them once, when it compiles this file, instead of looking a bare name up in this namespace
// first on every request.

/**
 * Reports where the time goes in this application to Tallowick on this machine.
 *
 * Every request and every queued job becomes one trace of spans: boot, middleware,
 * database queries, outgoing HTTP calls, cache and Redis access, application events,
 * views, Livewire components and jobs, and the work a request leaves for after its
 * response. A finished trace is sent as JSON over UDP to 127.0.0.1:49173, or written as
 * a trace file into storage/framework/tallowick when that folder exists and takes the
 * file. Calls to other local applications and dispatched jobs carry the trace along, so
 * their work joins the same tree.
 *
 * It runs only with APP_ENV=local, holds one trace at a time and swallows every failure
 * of its own: the application must never notice it. Installed by Tallowick; remove it
 * from Tallowick's connect sheet, or delete this file and its line in
 * bootstrap/providers.php (config/app.php on Laravel 10 and older).
 */
class TallowickServiceProvider extends ServiceProvider
{
    public const VERSION = '1.1.0';

    private const HOST = '127.0.0.1';
    private const PORT = 49173;
    private const DATAGRAM = 8192;
    private const FILE = 4194304;
    // Tallowick treats a trace of 2000 spans as cut short, so one less is the most sent.
    private const SPANS = 1999;
    private const EVENTS = 200;
    private const HEADER = 'X-Tallowick-Trace';
    // Named by a class: Laravel sorts a route's middleware by looking their classes up.
    private const MARK = TallowickMark::class;
    // Source folders Tallowick can open from a frame.
    private const FOLDERS = ['app', 'routes', 'resources', 'modules', 'packages'];
    private const LIMITS = [
        'TALLOWICK_REQUEST_MS' => 'requestMs',
        'TALLOWICK_MEMORY_MB' => 'memoryMB',
        'TALLOWICK_HTTP_MS' => 'httpMs',
        'TALLOWICK_QUERY_MS' => 'queryMs',
        'TALLOWICK_MIDDLEWARE_MS' => 'middlewareMs',
        'TALLOWICK_QUERIES' => 'queries',
    ];
    // The query builders' readers that fetch page after page on purpose.
    private const BATCHES = ['chunk' => true, 'chunkById' => true, 'chunkMap' => true, 'each' => true, 'eachById' => true,
        'lazy' => true, 'lazyById' => true, 'lazyByIdDesc' => true, 'cursor' => true, 'orderedChunkById' => true];
    // The fields every span array holds, which json() writes out itself with the trace's
    // own: trace, app and project.
    private const FIELDS = ['id' => 1, 'parent' => 1, 'name' => 1, 'kind' => 1, 'start' => 1, 'duration' => 1, 'omitted' => 1];
    private const JSON = \JSON_UNESCAPED_SLASHES | \JSON_UNESCAPED_UNICODE | \JSON_INVALID_UTF8_SUBSTITUTE
        | \JSON_PRESERVE_ZERO_FRACTION;

    private bool $active = false;
    private ?string $base = null;
    private ?string $name = null;
    private ?string $key = null;

    private ?string $trace = null;
    // The request's span while the request runs, and once its response is out.
    private ?string $root = null;
    private ?string $after = null;
    private ?int $status = null;
    private ?float $started = null;
    private array $stack = [];
    // What the innermost open span and the innermost open request or job are, as ids: the
    // parent and the owner of whatever starts now. Once the response is out, the request.
    private ?string $top = null;
    private ?string $holder = null;
    // Finished requests and jobs, which learn how many spans they own only at the end.
    private array $heads = [];
    // The other finished spans, already encoded and packed into datagram-sized runs: the
    // runs made, and the records of the current one with their length joined.
    private array $packets = [];
    private array $run = [];
    private int $size = -1;
    // The latest query, encoded but for the models it loads, which are still counted.
    private ?string $pending = null;
    private string $tail = '';
    private array $models = [];
    private array $loads = [];
    private int $admitted = 0;
    private array $owned = [];
    private array $omitted = [];
    private int $events = 0;
    private ?string $global = null;
    private ?string $route = null;
    private array $jobs = [];
    // Outgoing calls as Laravel's client announces them, by the announced request.
    private array $calls = [];
    // Calls that got a redirect whose next hop has not been sent yet, by span id.
    private array $open = [];
    private array $lookups = [];
    // Names of views about to render, by file.
    private array $views = [];
    private ?array $limits = null;
    private bool $calling = false;
    // The application's configuration, made before any provider registers.
    private $config = null;
    // Statements as sent, with their fingerprints, by the text Laravel reported, and
    // connection names encoded.
    private array $shapes = [];
    private array $connections = [];
    // The fields every span of this application shares, encoded.
    private ?string $common = null;
    // Where frames are read from: the project's folder as PHP names its files, the pattern
    // of its source files and compiled views, the template each compiled view was made
    // from, and the origins read so far, the last with its part of the call stack.
    private string $folder = '';
    private ?string $sources = null;
    private ?string $compiled = null;
    private array $templates = [];
    private array $origins = [];
    private ?array $last = null;
    // Span ids, drawn many at a time.
    private string $ids = '';
    private int $next = 0;

    public function register(): void
    {
        try {
            // An application running its unit tests is in the testing environment, not here.
            if (! $this->app->environment('local')) {
                return;
            }
            $this->active = true;
            $this->base = $this->app->basePath();
            $this->config = $this->app->bound('config') ? $this->app->make('config') : null;
            $this->limits();
            if (! $this->app->runningInConsole()) {
                $this->request();
            }
        } catch (Throwable) {
            $this->active = false;
        }
    }

    public function boot(): void
    {
        if (! $this->active) {
            return;
        }
        try {
            $events = $this->app->make('events');
            // Queries and the models they load reach the provider from its dispatcher, past
            // the cost of listening; where it has none, as listeners.
            $outer = null;
            try {
                $outer = $this->dispatcher($events);
            } catch (Throwable) {
            }
            if ($outer === null) {
                $this->listen($events, [
                    'Illuminate\Database\Events\QueryExecuted' => 'executed',
                    'eloquent.retrieved: *' => 'loaded',
                ]);
            } else {
                $events = $outer;
            }
            $this->listen($events, [
                'Illuminate\Routing\Events\Routing' => 'routed',
                'Illuminate\Routing\Events\RouteMatched' => 'matched',
                'Illuminate\Foundation\Http\Events\RequestHandled' => 'handled',
            ]);
            // The events of the parts an application may not use this time are listened to
            // once the part is made.
            $this->once('view', fn () => $this->listen($events, ['composing: *' => 'composing']));
            $this->hooks($events);
        } catch (Throwable) {
        }
    }

    private function listen($events, array $methods): void
    {
        foreach ($methods as $event => $method) {
            $events->listen($event, function (...$arguments) use ($method) {
                try {
                    $this->{$method}(...$arguments);
                } catch (Throwable) {
                }
            });
        }
    }

    /**
     * Gives the service to the work now if the container made it already, else once it
     * makes it: as an extension of the service, which the container looks up for that
     * service alone, where a resolving callback would be weighed against every object it
     * makes.
     */
    private function once(string $service, Closure $work): void
    {
        if (! $this->app->bound($service)) {
            return;
        }
        if ($this->app->resolved($service)) {
            try {
                $work($this->app->make($service));
            } catch (Throwable) {
            }

            return;
        }
        $done = false;
        $this->app->extend($service, function ($made) use ($work, &$done) {
            if (! $done) {
                $done = true;
                try {
                    $work($made);
                } catch (Throwable) {
                }
            }

            return $made;
        });
    }

    /**
     * Splits encoded span records into JSON arrays of at most $limit bytes each. A record
     * that cannot fit even alone is left out.
     *
     * @param  list<string>  $records
     * @return list<string>
     */
    public static function pack(array $records, int $limit = self::DATAGRAM): array
    {
        $packets = [];
        $current = '';
        foreach ($records as $record) {
            if (\strlen($record) + 2 > $limit) {
                continue;
            }
            if ($current !== '' && \strlen($current) + \strlen($record) + 3 > $limit) {
                $packets[] = '['.$current.']';
                $current = '';
            }
            $current .= ($current === '' ? '' : ',').$record;
        }
        if ($current !== '') {
            $packets[] = '['.$current.']';
        }

        return $packets;
    }

    /** The JSON text of one span record, trimmed to fit one datagram; null when it cannot. */
    public static function encode(array $span): ?string
    {
        foreach (['phases', 'models', 'limits'] as $map) {
            if (isset($span[$map])) {
                $span[$map] = (object) $span[$map];
            }
        }
        $json = \json_encode($span, self::JSON);
        if (\is_string($json) && \strlen($json) + 2 <= self::DATAGRAM) {
            return $json;
        }
        unset($span['frames'], $span['models'], $span['phases'], $span['limits']);
        $span['name'] = self::cut((string) $span['name'], 100);
        $json = \json_encode($span, self::JSON);

        return \is_string($json) && \strlen($json) + 2 <= self::DATAGRAM ? $json : null;
    }

    // Lifecycle of a request.

    private function request(): void
    {
        $request = $this->app->bound('request') ? $this->app->make('request') : null;
        $start = (\defined('LARAVEL_START') ? (float) \LARAVEL_START : (float) ($_SERVER['REQUEST_TIME_FLOAT'] ?? \microtime(true))) * 1e6;
        // Until a route matches, the request is named by the path as typed, not as encoded.
        $name = $request ? $request->getMethod().' '.\rawurldecode((string) $request->getPathInfo()) : 'GET /';
        [$trace, $parent] = $this->inherited($request);
        $this->trace = $trace ?? $this->id().$this->id();
        $this->started = $start;
        $this->root = $this->begin('request', $name, $start, $this->limits(), true, $parent);

        $this->app->booted(function () {
            try {
                $this->afterBoot();
            } catch (Throwable) {
            }
        });
        // The response has gone out, a streamed one included, when Laravel terminates. The
        // trace is sent by a callback added then: Laravel runs it after every callback
        // added before, so the work the application left for after the response is in.
        $this->app->terminating(function () {
            try {
                $this->respond();
                $this->app->terminating(function () {
                    try {
                        $this->flush();
                    } catch (Throwable) {
                    }
                });
            } catch (Throwable) {
            }
        });
        // A request that ends in exit() or a fatal error never terminates normally.
        \register_shutdown_function(function () {
            try {
                $error = \error_get_last();
                if ($this->root !== null && $error && \in_array($error['type'], [\E_ERROR, \E_PARSE, \E_CORE_ERROR, \E_COMPILE_ERROR], true)) {
                    $this->status = 500;
                }
                $this->respond();
                $this->flush();
            } catch (Throwable) {
            }
        });
    }

    /** The trace and parent span another local application passed along with this request. */
    private function inherited($request): array
    {
        if (! $request) {
            return [null, null];
        }
        $from = (string) $request->server->get('REMOTE_ADDR', '');
        $value = (string) $request->headers->get(self::HEADER, '');
        $loopback = $from === '::1' || \str_starts_with($from, '127.');
        if ($loopback && $value !== '' && \preg_match('/^([0-9a-f]{32})-([0-9a-f]{16})$/', $value, $match)) {
            return [$match[1], $match[2]];
        }

        return [null, null];
    }

    private function afterBoot(): void
    {
        if ($this->root === null) {
            return;
        }
        $now = self::now();
        $this->record('boot', 'Boot', $this->started, $now - $this->started);
        $this->global = $this->begin('middleware', 'Global middleware', $now);
    }

    /** Called where routing begins, by Laravel's event, or where it failed, before the error page. */
    public function routed(): void
    {
        try {
            $this->end($this->global);
            $this->global = null;
        } catch (Throwable) {
        }
    }

    private function matched($event): void
    {
        $this->end($this->global);
        $this->global = null;
        $route = $event->route;
        if ($this->root !== null) {
            $this->rename($this->root, $event->request->getMethod().' /'.\ltrim((string) $route->uri(), '/'));
        }
        // A mark appended to the route's middleware tells where its middleware ends and
        // the controller begins; without it nothing of the route stack is measured.
        $computed = \property_exists($route, 'computedMiddleware') ? $route->computedMiddleware : null;
        if (\is_array($computed) && ! \in_array(self::MARK, $computed, true)) {
            return;
        }
        if (! \in_array(self::MARK, (array) $route->middleware(), true)) {
            $route->middleware(self::MARK);
        }
        $this->route = $this->begin('middleware', 'Route middleware', self::now());
    }

    /** Called by the route mark, the last middleware before the controller. */
    public function reached(): void
    {
        try {
            $this->end($this->route);
            $this->route = null;
        } catch (Throwable) {
        }
    }

    private function handled($event): void
    {
        if ($this->root !== null) {
            $this->status = \max(0, \min(999, (int) $event->response->getStatusCode()));
        }
    }

    /** Ends the request's span; whatever runs from here on is work after the response. */
    private function respond(): void
    {
        if ($this->root === null) {
            return;
        }
        $extra = ['memory' => \memory_get_peak_usage()];
        if ($this->status !== null) {
            $extra['status'] = $this->status;
        }
        $this->end($this->root, $extra);
        $this->after = $this->root;
        $this->root = null;
        $this->moved();
    }

    // Database, HTTP, cache, Redis and events.

    /**
     * A query, from the provider's dispatcher or as a listener. Queries are the most
     * numerous spans, so this is the provider's hot path: no call it can do without, and
     * the span written out directly from parts encoded once, the statement's, the
     * origin's and the connection's.
     */
    public function executed($event): void
    {
        try {
            if ($this->trace === null) {
                return;
            }
            // Past the cap a query costs no more than its count.
            if ($this->admitted >= self::SPANS) {
                $this->finish();
                $this->admit(false);

                return;
            }
            $raw = (string) $event->sql;
            $shape = $this->shapes[$raw] ?? $this->shape($raw);
            [, , $batched, $tail] = $this->origin(true);
            if ($this->pending !== null) {
                $this->finish();
            }
            $this->admitted++;
            if ($this->holder !== null) {
                $this->owned[$this->holder] = ($this->owned[$this->holder] ?? 0) + 1;
            }
            $this->common ??= $this->common();
            $name = (string) $event->connectionName;
            $connection = $this->connections[$name] ??= \json_encode(self::cut($name, 80), self::JSON);
            $parent = $this->top === null ? '' : ",\"parent\":\"$this->top\"";
            // Pages read on purpose, one after the other, are no repeated work.
            $print = $batched ? '' : ",\"fingerprint\":\"$shape[1]\"";
            // In whole microseconds, as duration() gives them.
            $duration = (float) $event->time * 1000;
            $start = (int) (\microtime(true) * 1e6 - $duration);
            $duration = $duration > 0 ? (int) ($duration < 8.64e10 ? $duration + 0.5 : 8.64e10) : 0;
            if ($this->next >= \strlen($this->ids)) {
                $this->draw();
            }
            $id = \substr($this->ids, $this->next, 16);
            $this->next += 16;
            $this->pending = "{\"trace\":\"$this->trace\",\"id\":\"$id\"$parent,\"name\":$shape[2],\"kind\":\"sql\","
                ."\"start\":$start,\"duration\":$duration,\"omitted\":0$this->common,\"connection\":$connection$print";
            $this->tail = $tail;
        } catch (Throwable) {
        }
    }

    /** A statement as sent, and its fingerprint, for each text the application runs. */
    private function shape(string $raw): array
    {
        $sql = \trim($raw);
        if (self::spaced($sql)) {
            $sql = (string) \preg_replace('/\s+/', ' ', $sql);
        }
        // Eloquent writes its keywords in lower case; Tallowick reads the statement's kind
        // from its first word in capitals.
        $letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
        $word = \strspn($sql, $letters);
        if ($word > 0 && \strspn(\substr($sql, $word, 1), $letters.'0123456789_') === 0) {
            $sql = \strtoupper(\substr($sql, 0, $word)).\substr($sql, $word);
        }
        $sql = self::cut(self::readable($sql), 260);
        $sql = $sql === '' ? 'sql' : $sql;
        $shape = [$sql, self::fingerprint($sql), \json_encode($sql, self::JSON)];
        if (\count($this->shapes) < 500) {
            $this->shapes[$raw] = $shape;
        }

        return $shape;
    }

    /** An outgoing call as the client announces it, before its middleware runs. */
    private function sending($event): void
    {
        if ($this->trace === null) {
            return;
        }
        $request = $event->request;
        // Where the client's middleware ran first, the call is already being timed.
        foreach ((array) $request->header(self::HEADER) as $value) {
            if (\str_starts_with((string) $value, $this->trace.'-')) {
                return;
            }
        }
        $this->calls[\spl_object_id($request)] = $this->call(\strtoupper((string) $request->method()), (string) $request->url());
        if (\count($this->calls) > 500) {
            unset($this->calls[\array_key_first($this->calls)]);
        }
    }

    private function call(string $method, string $url): array
    {
        $host = (string) (\parse_url($url, \PHP_URL_HOST) ?? '');
        $port = \parse_url($url, \PHP_URL_PORT);
        $target = self::address($url);
        $frames = $this->origin(false)[0];

        return [
            'trace' => $this->trace,
            'id' => $this->id(),
            'key' => $method.' '.$url,
            'local' => self::local($host),
            'parent' => $this->top,
            'start' => self::now(),
            'name' => $method.' '.$target,
            'extra' => \array_filter([
                'connection' => self::cut($host.($port ? ':'.$port : ''), 80),
                'fingerprint' => self::fingerprint($method.' '.$target),
                'frames' => $frames,
            ]),
        ];
    }

    /**
     * A Guzzle middleware for Laravel's client. Each stack it is put on gets its own
     * state: one call at a time, which lasts from its first hop until an answer that is
     * not followed, redirects included, and which gives every hop the same trace header.
     */
    public function middleware(): Closure
    {
        return function (callable $handler): Closure {
            $call = null;

            return function ($request, array $options) use ($handler, &$call) {
                return $this->hop($handler, $request, $options, $call);
            };
        };
    }

    /** Sends one hop of a call through the rest of the client's stack and notes its outcome. */
    public function hop(callable $handler, $request, array $options, ?array &$call)
    {
        try {
            if ($this->trace !== null && \is_object($request)) {
                $this->start($request, $call);
                // Requests to other hosts leave unchanged: the trace never goes beyond this machine.
                if ($call !== null && $call['local'] && ! $request->hasHeader(self::HEADER)) {
                    $request = $request->withHeader(self::HEADER, $this->trace.'-'.$call['id']);
                }
                if ($call !== null) {
                    $previous = $options['on_stats'] ?? null;
                    $options['on_stats'] = function ($stats) use ($previous, &$call) {
                        try {
                            if ($call !== null && \is_object($stats) && \method_exists($stats, 'getHandlerStats')) {
                                $call['stats'][] = (array) $stats->getHandlerStats();
                            }
                        } catch (Throwable) {
                        }
                        if (\is_callable($previous)) {
                            $previous($stats);
                        }
                    };
                }
            }
        } catch (Throwable) {
        }
        $promise = $handler($request, $options);
        if ($call === null || ! \is_object($promise) || ! \method_exists($promise, 'then')) {
            return $promise;
        }

        return $promise->then(function ($response) use (&$call, $options) {
            try {
                $this->answered($call, $response, $options);
            } catch (Throwable) {
            }

            return $response;
        }, function ($reason) use (&$call) {
            try {
                $this->answered($call, \is_object($reason) && \method_exists($reason, 'getResponse') ? $reason->getResponse() : null, []);
            } catch (Throwable) {
            }

            return new \GuzzleHttp\Promise\RejectedPromise($reason);
        });
    }

    /** Opens a call for the hop, or goes on with the call whose redirect it follows. */
    private function start($request, ?array &$call): void
    {
        $method = \strtoupper((string) $request->getMethod());
        $url = (string) $request->getUri();
        $announced = $this->claim($method.' '.$url);
        if ($call !== null && ! empty($call['redirect'])) {
            $call['redirect'] = false;
            unset($this->open[$call['id']]);

            return;
        }
        if ($call !== null) {
            $this->settle($call);
        }
        $id = null;
        if (\preg_match('/^([0-9a-f]{32})-([0-9a-f]{16})$/', (string) $request->getHeaderLine(self::HEADER), $match) && $match[1] === $this->trace) {
            $id = $match[2];
        }
        $call = $announced ?? $this->call($method, $url);
        if ($id !== null) {
            $call['id'] = $id;
        }
    }

    /** The announcement of the hop being sent now, which the middleware then times instead. */
    private function claim(string $key): ?array
    {
        $at = \array_key_last($this->calls);
        if ($at === null || $this->calls[$at]['key'] !== $key) {
            return null;
        }
        $call = $this->calls[$at];
        unset($this->calls[$at]);

        return $call;
    }

    private function answered(?array &$call, $response, array $options): void
    {
        if ($call === null) {
            return;
        }
        $status = \is_object($response) && \method_exists($response, 'getStatusCode') ? \max(0, \min(999, (int) $response->getStatusCode())) : 0;
        $call['status'] = $status;
        $call['end'] = self::now();
        // The client follows this answer with the call's next hop.
        if ($status >= 300 && $status < 400 && ! empty($options['allow_redirects']) && $response->hasHeader('Location')) {
            $call['redirect'] = true;
            $this->open[$call['id']] = $call;

            return;
        }
        $this->settle($call);
        $call = null;
    }

    private function settle(array $call): void
    {
        unset($this->open[$call['id']]);
        if ($call['trace'] !== $this->trace) {
            return;
        }
        $extra = $call['extra'];
        if (isset($call['status'])) {
            $extra['status'] = $call['status'];
        }
        $phases = self::phases($call['stats'] ?? []);
        if ($phases) {
            $extra['phases'] = $phases;
        }
        $this->record('http', $call['name'], $call['start'], ($call['end'] ?? self::now()) - $call['start'], $extra, $call['id'], $call['parent']);
    }

    // Calls the middleware never saw, such as faked ones, end with the client's events.

    private function received($event): void
    {
        $extra = ['status' => \max(0, \min(999, (int) $event->response->status()))];
        $phases = \method_exists($event->response, 'handlerStats') ? self::phases([(array) $event->response->handlerStats()]) : [];
        if ($phases) {
            $extra['phases'] = $phases;
        }
        $this->called($event->request, $extra);
    }

    private function unreachable($event): void
    {
        $this->called($event->request, ['status' => 0]);
    }

    private function called($request, array $extra): void
    {
        $key = \spl_object_id($request);
        $call = $this->calls[$key] ?? null;
        unset($this->calls[$key]);
        if ($call !== null) {
            $this->record('http', $call['name'], $call['start'], self::now() - $call['start'],
                $call['extra'] + $extra, $call['id'], $call['parent']);
        }
    }

    private function starting($event): void
    {
        if (\count($this->lookups) < 200) {
            $this->lookups[self::cacheKey($event)] = self::now();
        }
    }

    private function hit($event): void
    {
        $this->cache($event, 'Hit');
    }

    private function missed($event): void
    {
        $this->cache($event, 'Miss');
    }

    private function written($event): void
    {
        $this->cache($event, 'Write');
    }

    private function forgotten($event): void
    {
        $this->cache($event, 'Forget');
    }

    private function cache($event, string $outcome): void
    {
        $key = self::cacheKey($event);
        $now = self::now();
        $start = $this->lookups[$key] ?? $now;
        unset($this->lookups[$key]);
        $store = \property_exists($event, 'storeName') ? (string) $event->storeName : '';
        $this->record('cache', $outcome, $start, $now - $start, $store !== '' ? ['connection' => self::cut($store, 80)] : []);
    }

    private function command($event): void
    {
        $duration = (float) $event->time * 1000;
        $name = \strtoupper((string) $event->command);
        $first = $event->parameters[0] ?? null;
        if (\is_string($first) || \is_int($first)) {
            $name .= ' '.self::cut((string) $first, 120);
        }
        $this->record('redis', $name, self::now() - $duration, $duration,
            ['connection' => self::cut((string) $event->connectionName, 80)]);
    }

    /**
     * Opens the span of an application event that is about to reach its listeners; null
     * for events nobody listens to and for the framework's own, which are many and already
     * measured by what they stand for.
     */
    public function dispatching($event, $events): ?string
    {
        try {
            if ($this->trace === null || $this->events >= self::EVENTS) {
                return null;
            }
            $name = \is_object($event) ? \get_class($event) : $event;
            if (! \is_string($name) || $name === '' || self::internal($name) || ! $events->hasListeners($name)) {
                return null;
            }
            $this->events++;

            return $this->begin('event', $name, self::now());
        } catch (Throwable) {
            return null;
        }
    }

    /** Closes an event's or a view's span once its listeners or its engine are done, with whatever they opened. */
    public function ended(?string $id): void
    {
        try {
            $this->end($id);
        } catch (Throwable) {
        }
    }

    private static function internal(string $name): bool
    {
        foreach (['Illuminate\\', 'Laravel\\', 'Livewire\\', 'eloquent.', 'composing: ', 'creating: ',
            'bootstrapping: ', 'bootstrapped: ', 'kernel.handled', 'locale.changed', 'illuminate.'] as $prefix) {
            if (\str_starts_with($name, $prefix)) {
                return true;
            }
        }

        return false;
    }

    // Views.

    private function composing($name, $payload = []): void
    {
        $view = \is_array($payload) ? ($payload[0] ?? null) : null;
        if ($this->trace !== null && \is_object($view) && \method_exists($view, 'getPath') && \method_exists($view, 'name')
            && \count($this->views) < 200) {
            $this->views[(string) $view->getPath()][] = (string) $view->name();
        }
    }

    /** Opens the span of a view whose engine is about to render the file. */
    public function rendering($path): ?string
    {
        try {
            if ($this->trace === null) {
                return null;
            }
            $path = (string) $path;
            $name = isset($this->views[$path]) ? \array_pop($this->views[$path]) : null;
            if (isset($this->views[$path]) && ! $this->views[$path]) {
                unset($this->views[$path]);
            }
            if ($name === null) {
                $folder = \rtrim((string) $this->base, '/').'/resources/views/';
                $name = \str_starts_with($path, $folder) ? \substr($path, \strlen($folder)) : \basename($path);
                $name = \str_replace('/', '.', (string) \preg_replace('/(\.blade)?\.php$/', '', $name));
            }

            return $this->begin('view', $name, self::now());
        } catch (Throwable) {
            return null;
        }
    }

    // Queued jobs.

    private function processing($event): void
    {
        $job = $event->job;
        $payload = (array) $job->payload();
        $extra = [
            'queue' => self::cut((string) $job->getQueue(), 80),
            'attempt' => (int) $job->attempts(),
            'connection' => self::cut((string) $event->connectionName, 80),
        ];
        $now = self::now();
        $from = \is_array($payload['tallowick'] ?? null) ? $payload['tallowick'] : [];
        if (\is_numeric($from['dispatched'] ?? null)) {
            $extra['wait'] = \max(0, \min(1e14, $now - (float) $from['dispatched']));
        }
        $parent = null;
        if ($this->trace === null) {
            // A worker: the job starts its own trace, or goes on with its dispatcher's.
            $trace = (string) ($from['trace'] ?? '');
            $caller = (string) ($from['parent'] ?? '');
            $known = \preg_match('/^[0-9a-f]{32}$/', $trace) && \preg_match('/^[0-9a-f]{16}$/', $caller);
            $this->trace = $known ? $trace : $this->id().$this->id();
            $parent = $known ? $caller : null;
            if (\function_exists('memory_reset_peak_usage')) {
                \memory_reset_peak_usage();
            }
        }
        $name = \method_exists($job, 'resolveName') ? $job->resolveName() : ($payload['displayName'] ?? 'Job');
        $this->jobs[] = [\spl_object_id($job), $this->begin('job', (string) $name, $now, $extra + $this->limits(), true, $parent)];
    }

    private function processed($event): void
    {
        $this->finished($event->job, []);
    }

    private function failed($event): void
    {
        $this->finished($event->job, ['status' => 0]);
    }

    private function finished($job, array $extra): void
    {
        // A failure can be reported twice, and for a job that never started here.
        if (! $this->jobs || \end($this->jobs)[0] !== \spl_object_id($job)) {
            return;
        }
        $id = \array_pop($this->jobs)[1];
        $alone = $this->root === null && $this->after === null && ! $this->jobs;
        $this->end($id, $alone ? $extra + ['memory' => \memory_get_peak_usage()] : $extra);
        if ($alone && ! $this->stack) {
            $this->flush();
        }
    }

    /**
     * Opens the span of a job that the bus runs in this process once the response is out,
     * where it does not go through the queue's sync driver, which has events of its own.
     */
    public function running($command): ?string
    {
        try {
            if ($this->trace === null || $this->after === null || $this->jobs || ! \is_object($command)) {
                return null;
            }
            $id = $this->begin('job', \get_class($command), self::now(), ['connection' => 'sync'] + $this->limits(), true);
            $this->jobs[] = [null, $id];

            return $id;
        } catch (Throwable) {
            return null;
        }
    }

    public function ran(?string $id, bool $failed): void
    {
        $this->guard(function () use ($id, $failed) {
            if ($this->jobs && \end($this->jobs)[1] === $id) {
                \array_pop($this->jobs);
            }
            $this->end($id, $failed ? ['status' => 0] : []);
        });
    }

    // Hooks into the framework beyond its events.

    private function hooks($events): void
    {
        $this->mark();

        // Newer versions of Laravel tell where routing begins by an event; where a request
        // matches no route on Laravel 8, which tells it by none, the error page the handler
        // is about to draw ends the global middleware first.
        $handler = 'Illuminate\Contracts\Debug\ExceptionHandler';
        $this->once($handler, function ($made) {
            if (\method_exists($made, 'renderable')) {
                $made->renderable(function (Throwable $error) {
                    $this->routed();
                });
            }
        });

        $this->once('redis', function ($redis) {
            $redis->enableEvents();
            $this->listen($this->app->make('events'), ['Illuminate\Redis\Events\CommandExecuted' => 'command']);
        });

        $this->once('queue', function () use ($events) {
            $this->listen($events, [
                'Illuminate\Queue\Events\JobProcessing' => 'processing',
                'Illuminate\Queue\Events\JobProcessed' => 'processed',
                'Illuminate\Queue\Events\JobExceptionOccurred' => 'failed',
                'Illuminate\Queue\Events\JobFailed' => 'failed',
            ]);
            if (\class_exists('Illuminate\Queue\Queue') && \method_exists('Illuminate\Queue\Queue', 'createPayloadUsing')) {
                \Illuminate\Queue\Queue::createPayloadUsing(function () {
                    try {
                        if ($this->trace !== null && ($parent = $this->top) !== null) {
                            return ['tallowick' => ['trace' => $this->trace, 'parent' => $parent, 'dispatched' => self::now()]];
                        }
                    } catch (Throwable) {
                    }

                    return [];
                });
            }
        });

        foreach (['client', 'engines', 'bus'] as $hook) {
            try {
                $this->{$hook}();
            } catch (Throwable) {
            }
        }
        try {
            $this->caches($events);
        } catch (Throwable) {
        }

        if (\function_exists('Livewire\on')) {
            $this->guard(function () {
                \Livewire\on('render', function ($component) {
                    $id = null;
                    $this->guard(function () use ($component, &$id) {
                        $name = \method_exists($component, 'getName') ? $component->getName() : \get_class($component);
                        $id = $this->begin('livewire', (string) $name, self::now());
                    });

                    return function (...$forward) use ($id) {
                        $this->guard(fn () => $this->end($id));

                        return $forward[0] ?? null;
                    };
                });
            });
        }
    }

    /**
     * The route mark's name stands for a closure in the router's middleware aliases: the
     * pipeline calls a closure straight away, where a class name is parsed and made by the
     * container on the way in and made again when the request terminates. The route's own
     * list keeps the name, and the container still makes the class for anything that asks.
     */
    private function mark(): void
    {
        $mark = new TallowickMark($this);
        $this->app->instance(self::MARK, $mark);
        $router = $this->app->resolved('router') ? $this->app->make('router') : null;
        if (\is_object($router) && \method_exists($router, 'aliasMiddleware')) {
            $router->aliasMiddleware(self::MARK, Closure::fromCallable([$mark, 'handle']));
        }
    }

    /**
     * Every call of Laravel's HTTP client goes through the provider's middleware: the
     * client's global middleware where it has one, else a factory whose pending requests
     * carry the middleware from the start. Nothing of the client is loaded before the
     * application makes it.
     */
    private function client(): void
    {
        $factory = 'Illuminate\Http\Client\Factory';
        if ($this->app->bound($factory)) {
            // Bound by the framework or the application: its instance gets the middleware,
            // where the client takes global middleware.
            $this->once($factory, function ($client) {
                $this->calling();
                if (\method_exists($client, 'globalMiddleware')) {
                    $client->globalMiddleware($this->middleware());
                }
            });

            return;
        }
        $provider = $this;
        $this->app->bind($factory, function ($app) use ($provider, $factory) {
            $events = $app->bound('events') ? $app->make('events') : null;
            $provider->calling();
            try {
                if (\method_exists($factory, 'globalMiddleware')) {
                    return (new \Illuminate\Http\Client\Factory($events))->globalMiddleware($provider->middleware());
                }
                if (self::open($factory, ['newPendingRequest' => 0])) {
                    return new class($provider, $events) extends \Illuminate\Http\Client\Factory {
                        private $tallowick;

                        public function __construct($provider, $events)
                        {
                            parent::__construct($events);
                            $this->tallowick = $provider;
                        }

                        protected function newPendingRequest()
                        {
                            return parent::newPendingRequest()->withMiddleware($this->tallowick->middleware());
                        }
                    };
                }
            } catch (Throwable) {
            }

            return new \Illuminate\Http\Client\Factory($events);
        });
        if ($this->app->resolved($factory) && \class_exists('Illuminate\Support\Facades\Facade', false)) {
            \Illuminate\Support\Facades\Facade::clearResolvedInstance($factory);
        }
    }

    /** Listens to the client's events once it is made: they end the calls the middleware never sees. */
    private function calling(): void
    {
        if (! $this->calling) {
            $this->calling = true;
            $this->guard(fn () => $this->listen($this->app->make('events'), [
                'Illuminate\Http\Client\Events\RequestSending' => 'sending',
                'Illuminate\Http\Client\Events\ResponseReceived' => 'received',
                'Illuminate\Http\Client\Events\ConnectionFailed' => 'unreachable',
            ]));
        }
    }

    /**
     * The framework times no listeners, so application code reaches its listeners through
     * a dispatcher that holds each event's span open while they run. It is Laravel's own
     * dispatcher class sharing every property with the original, so both hold the same
     * listeners and nothing that expects the class can tell; the framework's own parts
     * keep the original they were given.
     */
    private function dispatcher(object $inner): ?object
    {
        $class = 'Illuminate\Events\Dispatcher';
        if (\get_class($inner) !== $class || ! self::open($class, ['dispatch' => 3])) {
            return null;
        }
        $outer = new class($this, $inner) extends \Illuminate\Events\Dispatcher {
            private $tallowick;

            public function __construct($provider, $inner)
            {
                $this->tallowick = $provider;
                // Shared from here, where every property but a private one is in reach,
                // without binding a closure to each class up the line.
                $shared = 0;
                foreach (\get_object_vars($inner) as $name => $value) {
                    $this->{$name} = &$inner->{$name};
                    $shared++;
                }
                if ($shared !== \count((array) $inner)) {
                    $provider::share($this, $inner);
                }
            }

            public function dispatch($event, $payload = [], $halt = false)
            {
                // The framework's own events go straight through: a query's and a loaded
                // model's after the provider took note.
                if ($event instanceof \Illuminate\Database\Events\QueryExecuted) {
                    $this->tallowick->executed($event);

                    return parent::dispatch($event, $payload, $halt);
                }
                if (\is_string($event)) {
                    if (\str_starts_with($event, 'eloquent.')) {
                        if (\str_starts_with($event, 'eloquent.retrieved: ')) {
                            $this->tallowick->loaded($event, $payload);
                        }

                        return parent::dispatch($event, $payload, $halt);
                    }
                } elseif (\is_object($event) && \str_starts_with(\get_class($event), 'Illuminate\\')) {
                    return parent::dispatch($event, $payload, $halt);
                }
                $id = $this->tallowick->dispatching($event, $this);
                if ($id === null) {
                    return parent::dispatch($event, $payload, $halt);
                }
                try {
                    return parent::dispatch($event, $payload, $halt);
                } finally {
                    $this->tallowick->ended($id);
                }
            }
        };
        $this->app->instance('events', $outer);
        if (\class_exists('Illuminate\Support\Facades\Facade')) {
            \Illuminate\Support\Facades\Facade::clearResolvedInstance('events');
        }
        // The connections made before, and models, were given the original. Models know the
        // database manager once it is made, without asking the container.
        $model = 'Illuminate\Database\Eloquent\Model';
        $manager = \class_exists($model, false) ? $model::getConnectionResolver() : null;
        if ($manager === null && $this->app->resolved('db')) {
            $manager = $this->app->make('db');
        }
        if (\is_object($manager) && \method_exists($manager, 'getConnections')) {
            foreach ($manager->getConnections() as $connection) {
                if (\method_exists($connection, 'getEventDispatcher') && $connection->getEventDispatcher() === $inner) {
                    $connection->setEventDispatcher($outer);
                }
            }
        }
        if (\class_exists($model, false) && $model::getEventDispatcher() === $inner) {
            $model::setEventDispatcher($outer);
        }

        return $outer;
    }

    /** A model that a query loaded, from the provider's dispatcher or a listener. */
    public function loaded($name, $payload): void
    {
        if ($this->pending === null) {
            return;
        }
        try {
            $model = \is_array($payload) ? ($payload[0] ?? null) : $payload;
            $model = \is_object($model) ? \get_class($model) : \substr((string) $name, \strlen('eloquent.retrieved: '));
            if (\strlen($model) > 80) {
                $model = self::cut($model, 80);
            }
            $count = $this->models[$model] ?? null;
            if ($count === null) {
                if (\count($this->models) < 50) {
                    $this->models[$model] = 1;
                }
            } elseif ($count < 1000000000) {
                $this->models[$model] = $count + 1;
            }
        } catch (Throwable) {
        }
    }

    /**
     * Every view, layouts, partials and components included, is rendered by an engine of
     * the view engine resolver; each engine is wrapped so that its work becomes a span.
     */
    private function engines(): void
    {
        $this->once('view.engine.resolver', function ($resolver) {
            if (! \is_object($resolver) || ! \method_exists($resolver, 'register') || ! \property_exists($resolver, 'resolvers')) {
                return;
            }
            $makers = (fn () => $this->resolvers)->call($resolver);
            foreach (\is_array($makers) ? $makers : [] as $name => $make) {
                if (! $make instanceof Closure) {
                    continue;
                }
                $resolver->register($name, function () use ($make) {
                    $engine = $make();
                    try {
                        return \is_object($engine) ? $this->engine($engine) : $engine;
                    } catch (Throwable) {
                        return $engine;
                    }
                });
            }
        });
    }

    /**
     * The cache's events are listened to once the cache is made. Where the cache announces
     * a lookup only once it is done, its repositories are made by a manager of Laravel's
     * own class whose repositories note when each lookup starts.
     */
    private function caches($events): void
    {
        $manager = 'Illuminate\Cache\CacheManager';
        if (! $this->app->bound('cache')) {
            return;
        }
        $this->once('cache', fn () => $this->listen($events, [
            'Illuminate\Cache\Events\RetrievingKey' => 'starting',
            'Illuminate\Cache\Events\WritingKey' => 'starting',
            'Illuminate\Cache\Events\ForgettingKey' => 'starting',
            'Illuminate\Cache\Events\CacheHit' => 'hit',
            'Illuminate\Cache\Events\CacheMissed' => 'missed',
            'Illuminate\Cache\Events\KeyWritten' => 'written',
            'Illuminate\Cache\Events\KeyForgotten' => 'forgotten',
        ]));
        $this->app->extend('cache', function ($cache) use ($manager) {
            if (\get_class($cache) !== $manager || \class_exists('Illuminate\Cache\Events\RetrievingKey')
                || ! self::open($manager, ['repository' => 1])
                || ! self::open('Illuminate\Cache\Repository', ['get' => 2, 'put' => 3, 'forget' => 1])) {
                return $cache;
            }
            try {
                $outer = new class($this) extends \Illuminate\Cache\CacheManager {
                    private $tallowick;

                    public function __construct($provider)
                    {
                        $this->tallowick = $provider;
                    }

                    public function repository(\Illuminate\Contracts\Cache\Store $store)
                    {
                        return $this->tallowick->repository(parent::repository($store));
                    }
                };
                self::share($outer, $cache);

                return $outer;
            } catch (Throwable) {
                return $cache;
            }
        });
    }

    /** The same repository, noting when each of its lookups, writes and removals starts. */
    public function repository($inner)
    {
        if (\get_class($inner) !== 'Illuminate\Cache\Repository') {
            return $inner;
        }
        try {
            $outer = new class($this) extends \Illuminate\Cache\Repository {
                private $tallowick;

                public function __construct($provider)
                {
                    $this->tallowick = $provider;
                }

                public function get($key, $default = null)
                {
                    $this->tallowick->looking($key);

                    return parent::get($key, $default);
                }

                public function put($key, $value, $ttl = null)
                {
                    $this->tallowick->looking($key);

                    return parent::put($key, $value, $ttl);
                }

                public function forget($key)
                {
                    $this->tallowick->looking($key);

                    return parent::forget($key);
                }
            };
            // Copied, not shared: the original is handed to no one else.
            for ($class = \get_class($inner); $class !== false; $class = \get_parent_class($class)) {
                Closure::bind(function ($copy, $original) {
                    foreach (\get_object_vars($original) as $name => $value) {
                        $copy->{$name} = $value;
                    }
                }, null, $class)($outer, $inner);
            }

            return $outer;
        } catch (Throwable) {
            return $inner;
        }
    }

    /** Notes the start of a cache operation on one key, which its event then closes. */
    public function looking($key): void
    {
        if ($this->trace !== null && (\is_string($key) || \is_int($key)) && \count($this->lookups) < 200) {
            $this->lookups['|'.$key] = self::now();
        }
    }

    /**
     * Where Laravel runs a job dispatched for after the response straight through its bus,
     * the bus is Laravel's own class sharing every property with the original, so that
     * the job has a span of its own.
     */
    private function bus(): void
    {
        $class = 'Illuminate\Bus\Dispatcher';
        $this->app->extend($class, function ($bus) use ($class) {
            if (\get_class($bus) !== $class || ! self::open($class, ['dispatchNow' => 2])) {
                return $bus;
            }
            try {
                $outer = new class($this) extends \Illuminate\Bus\Dispatcher {
                    private $tallowick;

                    public function __construct($provider)
                    {
                        $this->tallowick = $provider;
                    }

                    public function dispatchNow($command, $handler = null)
                    {
                        $id = $this->tallowick->running($command);
                        if ($id === null) {
                            return parent::dispatchNow($command, $handler);
                        }
                        try {
                            $result = parent::dispatchNow($command, $handler);
                        } catch (Throwable $error) {
                            $this->tallowick->ran($id, true);

                            throw $error;
                        }
                        $this->tallowick->ran($id, false);

                        return $result;
                    }
                };
                self::share($outer, $bus);

                return $outer;
            } catch (Throwable) {
                return $bus;
            }
        });
    }

    /**
     * The same engine, timing each file it renders: an instance of the engine's own class
     * that shares every property with it. Engines of other classes are left as they are.
     */
    private function engine($inner)
    {
        $class = \get_class($inner);
        if (! self::open($class, ['get' => 2])) {
            return $inner;
        }
        $outer = match ($class) {
            'Illuminate\View\Engines\CompilerEngine' => new class($this) extends \Illuminate\View\Engines\CompilerEngine {
                use TallowickTimedEngine;
            },
            'Illuminate\View\Engines\PhpEngine' => new class($this) extends \Illuminate\View\Engines\PhpEngine {
                use TallowickTimedEngine;
            },
            'Illuminate\View\Engines\FileEngine' => new class($this) extends \Illuminate\View\Engines\FileEngine {
                use TallowickTimedEngine;
            },
            default => null,
        };
        if ($outer === null) {
            return $inner;
        }
        try {
            self::share($outer, $inner);
        } catch (Throwable) {
            return $inner;
        }

        return $outer;
    }

    /** Makes every property of $copy, of whatever class up the line, a reference to the original's. */
    public static function share(object $copy, object $original): void
    {
        for ($class = \get_class($original); $class !== false; $class = \get_parent_class($class)) {
            Closure::bind(function ($copy, $original) {
                foreach (\array_keys(\get_object_vars($original)) as $name) {
                    $copy->{$name} = &$original->{$name};
                }
            }, null, $class)($copy, $original);
        }
    }

    /**
     * Whether a class of some Laravel version can be extended by the methods written here
     * (name => number of parameters): they exist as written, and none is final or declares
     * a return type, which an override here could not match.
     */
    private static function open(string $class, array $methods): bool
    {
        if (! \class_exists($class)) {
            return false;
        }
        $reflection = new \ReflectionClass($class);
        if ($reflection->isFinal()) {
            return false;
        }
        $tentative = \PHP_VERSION_ID >= 80100;
        foreach ($methods as $method => $parameters) {
            try {
                $found = $reflection->getMethod($method);
            } catch (\ReflectionException) {
                return false;
            }
            if ($found->getModifiers() & (\ReflectionMethod::IS_FINAL | \ReflectionMethod::IS_PRIVATE)
                || $found->getNumberOfParameters() !== $parameters || $found->hasReturnType()
                || ($tentative && $found->hasTentativeReturnType())) {
                return false;
            }
        }

        return true;
    }

    // The trace being built.

    /** Opens a span that others may nest in; returns its id, or null when nothing is traced. */
    private function begin(string $kind, string $name, float $start, array $extra = [], bool $owner = false, ?string $parent = null): ?string
    {
        if ($this->trace === null) {
            return null;
        }
        $id = $this->id();
        $first = ! $this->stack && $this->after === null;
        $span = $this->span($id, $parent ?? $this->top, $kind, $name, $start);
        if ($extra) {
            $span += $extra;
        }
        // Open spans are kept with whether they own spans, come first and are sent.
        $kept = $this->admit($owner);
        $this->stack[] = [$span, $owner, $first, $kept];
        $this->top = $id;
        if ($owner && $kept) {
            $this->holder = $id;
        }

        return $id;
    }

    /** Closes an open span and every span opened inside it that is still open. */
    private function end(?string $id, array $extra = []): void
    {
        if ($id === null) {
            return;
        }
        $at = \count($this->stack) - 1;
        while ($at >= 0 && $this->stack[$at][0]['id'] !== $id) {
            $at--;
        }
        if ($at < 0) {
            return;
        }
        $now = self::now();
        while (\count($this->stack) > $at) {
            $open = \array_pop($this->stack);
            if ($extra && $open[0]['id'] === $id) {
                $open[0] = \array_merge($open[0], $extra);
            }
            $this->close($open, $now);
        }
        $this->moved();
    }

    private function close(array $open, float $now): void
    {
        [$span, $owner, $first, $kept] = $open;
        // From whole microseconds to whole microseconds, so that what starts after it ends
        // never seems to start before.
        $span['duration'] = self::duration(\floor($now) - $span['start']);
        if (! $kept) {
            return;
        }
        if ($owner) {
            $this->heads[] = [$span, $first];

            return;
        }
        $this->keep($this->json($span));
    }

    /** Adds a finished span, unless it is past the cap. */
    private function record(string $kind, string $name, float $start, float $duration, array $extra = [], ?string $id = null, ?string $parent = null): void
    {
        if ($this->trace === null || ! $this->admit(false)) {
            return;
        }
        $span = $this->span($id ?? $this->id(), $parent ?? $this->top, $kind, $name, $start);
        $span['duration'] = self::duration($duration);
        $this->keep($this->json($extra ? $span + $extra : $span));
    }

    /**
     * The JSON text of a span this provider made, as encode() gives it: the fields every
     * span has are written out directly, since JSON's encoder takes longer over them than
     * the rest of the span's life costs; only the name and the rarer fields go through it.
     */
    private function json(array $span): ?string
    {
        $extra = '';
        if (\count($span) > 7) {
            $extra = \array_diff_key($span, self::FIELDS);
            foreach (['phases', 'models', 'limits'] as $map) {
                if (isset($extra[$map])) {
                    $extra[$map] = (object) $extra[$map];
                }
            }
            $extra = \json_encode($extra, self::JSON);
            if (! \is_string($extra)) {
                return self::encode($this->whole($span));
            }
            $extra = ','.\substr($extra, 1, -1);
        }
        $this->common ??= $this->common();
        $parent = $span['parent'] === null ? '' : ",\"parent\":\"$span[parent]\"";
        $name = self::text($span['name']);
        $json = "{\"trace\":\"$this->trace\",\"id\":\"$span[id]\"$parent,\"name\":$name,\"kind\":\"$span[kind]\","
            ."\"start\":$span[start],\"duration\":$span[duration],\"omitted\":$span[omitted]$this->common$extra}";

        return \strlen($json) + 2 <= self::DATAGRAM ? $json : self::encode($this->whole($span));
    }

    /** The fields every span of this application shares, as json() writes them. */
    private function common(): string
    {
        return ',"app":'.\json_encode($this->name ?? $this->application(), self::JSON)
            .',"project":"'.($this->key ?? $this->project()).'"';
    }

    /** The JSON text of a string; a string of printable ASCII without quotes or backslashes is its own. */
    private static function text(string $text): string
    {
        return \preg_match('/[^\x20\x21\x23-\x5B\x5D-\x7E]/', $text) ? (string) \json_encode($text, self::JSON) : '"'.$text.'"';
    }

    /** A span with every field it is sent with, in the order encode() has always had them. */
    private function whole(array $span): array
    {
        $whole = ['trace' => $this->trace, 'id' => $span['id']];
        if ($span['parent'] !== null) {
            $whole['parent'] = $span['parent'];
        }
        $whole += ['app' => $this->name ?? $this->application(), 'name' => $span['name'], 'kind' => $span['kind'],
            'start' => $span['start'], 'duration' => $span['duration'], 'omitted' => $span['omitted'],
            'project' => $this->key ?? $this->project()];

        return $whole + \array_diff_key($span, self::FIELDS);
    }

    /** Puts an encoded span into the current run of records that fits one datagram. */
    private function keep(?string $record): void
    {
        if ($record === null) {
            return;
        }
        // Joined once the run is full: a text grown record by record is copied each time.
        $length = \strlen($record);
        if ($this->run && $this->size + $length + 3 > self::DATAGRAM) {
            $this->packets[] = \implode(',', $this->run);
            $this->run = [];
            $this->size = -1;
        }
        $this->run[] = $record;
        $this->size += $length + 1;
    }

    /** Encodes the latest query, whose models are all counted once the next span comes. */
    private function finish(): void
    {
        if ($this->pending === null) {
            return;
        }
        $models = '';
        if ($this->models) {
            // Most queries load models of one class: its text is made once for each count.
            if (\count($this->models) === 1) {
                $class = \array_key_first($this->models);
                $count = $this->models[$class];
                $models = $this->loads[$class][$count] ??= ',"models":{'.self::text($class).':'.$count.'}';
            } else {
                $models = ',"models":'.\json_encode((object) $this->models, self::JSON);
            }
            $this->models = [];
        }
        $record = $this->pending.$this->tail.$models.'}';
        $this->keep(\strlen($record) + 2 > self::DATAGRAM ? $this->pending.'}' : $record);
        $this->pending = null;
    }

    private function admit(bool $owner): bool
    {
        $by = $this->holder;
        if ($this->admitted >= self::SPANS) {
            if ($by !== null) {
                $this->omitted[$by] = ($this->omitted[$by] ?? 0) + 1;
            }

            return false;
        }
        $this->admitted++;
        if (! $owner && $by !== null) {
            $this->owned[$by] = ($this->owned[$by] ?? 0) + 1;
        }

        return true;
    }

    private function span(string $id, ?string $parent, string $kind, string $name, float $start): array
    {
        $name = self::cut(self::readable($name), 260);

        return ['id' => $id, 'parent' => $parent, 'name' => $name === '' ? $kind : $name, 'kind' => $kind,
            'start' => $start > 1 ? (int) $start : 1, 'duration' => 0, 'omitted' => 0];
    }

    private function rename(string $id, string $name): void
    {
        foreach ($this->stack as $at => $open) {
            if ($open[0]['id'] === $id) {
                $this->stack[$at][0]['name'] = self::cut(self::readable($name), 260);
            }
        }
    }

    /** Notes the parent and the owner of what starts now, once the open spans changed. */
    private function moved(): void
    {
        $top = \end($this->stack);
        $this->top = $top === false ? $this->after : $top[0]['id'];
        $this->holder = $this->after;
        for ($at = \count($this->stack) - 1; $at >= 0; $at--) {
            if ($this->stack[$at][1] && $this->stack[$at][3]) {
                $this->holder = $this->stack[$at][0]['id'];
                break;
            }
        }
    }

    private function flush(): void
    {
        if ($this->trace === null) {
            return;
        }
        foreach ($this->open as $call) {
            $this->settle($call);
        }
        $now = self::now();
        while ($this->stack) {
            $this->close(\array_pop($this->stack), $now);
        }
        $this->finish();

        // The root travels in the first datagram: should a later one be lost, Tallowick
        // still shows the trace, marked incomplete, instead of nothing at all.
        $first = [];
        $others = [];
        foreach ($this->heads as [$span, $top]) {
            $span['expected'] = \min(2000, $this->owned[$span['id']] ?? 0);
            $span['omitted'] = \min(1000000, $this->omitted[$span['id']] ?? 0);
            $record = $this->json($span);
            if ($record === null) {
                continue;
            }
            if ($top) {
                $first[] = $record;
            } else {
                $others[] = $record;
            }
        }
        // Each record fits a datagram, so a lone one, the usual request, needs no packing.
        $packets = [];
        if (\count($first) + \count($others) === 1) {
            $packets = $first ?: $others;
        } else {
            foreach (self::pack(\array_merge($first, $others)) as $packet) {
                $packets[] = \substr($packet, 1, -1);
            }
        }
        if ($this->run) {
            $this->packets[] = \implode(',', $this->run);
        }
        // The first run of the other spans goes along with the last of the requests and jobs
        // where both fit one datagram.
        $last = \count($packets) - 1;
        if ($last >= 0 && $this->packets && \strlen($packets[$last]) + \strlen($this->packets[0]) + 3 <= self::DATAGRAM) {
            $packets[$last] .= ','.\array_shift($this->packets);
        }
        \array_push($packets, ...$this->packets);
        $this->reset();
        $this->deliver($packets);
    }

    private function reset(): void
    {
        $this->trace = $this->root = $this->after = $this->global = $this->route = $this->top = $this->holder = null;
        $this->status = null;
        $this->pending = null;
        $this->models = [];
        $this->run = [];
        $this->size = -1;
        $this->stack = $this->heads = $this->packets = $this->owned = $this->omitted = [];
        $this->jobs = $this->calls = $this->open = $this->lookups = $this->views = [];
        $this->admitted = $this->events = 0;
    }

    // Delivery.

    /** Sends runs of records: as trace files where the drop folder takes them, else as datagrams. */
    private function deliver(array $packets): void
    {
        if (! $packets) {
            return;
        }
        $folder = $this->base.'/storage/framework/tallowick';
        if (\is_dir($folder) && ! \is_link($folder) && \is_writable($folder)) {
            $packets = $this->store($folder, $packets);
            if (! $packets) {
                return;
            }
        }
        // One socket for all requests this process serves: making one each time costs more
        // than everything else the provider does for a short request.
        $socket = @\stream_socket_client('udp://'.self::HOST.':'.self::PORT, $code, $message, 1,
            \STREAM_CLIENT_CONNECT | \STREAM_CLIENT_PERSISTENT);
        if ($socket === false) {
            return;
        }
        foreach ($packets as $packet) {
            $datagram = '['.$packet.']';
            // While nothing listens, the refusal of one datagram fails the write of the next.
            if (@\fwrite($socket, $datagram) === false) {
                @\fwrite($socket, $datagram);
            }
        }
    }

    /**
     * Trace files appear whole: each is written aside, then renamed into place. Returns
     * the runs that could not be written, which then go as datagrams.
     */
    private function store(string $folder, array $packets): array
    {
        $failed = [];
        $group = [];
        $size = 2;
        foreach ($packets as $packet) {
            if ($group && $size + \strlen($packet) + 1 > self::FILE) {
                if (! $this->write($folder, $group)) {
                    \array_push($failed, ...$group);
                }
                $group = [];
                $size = 2;
            }
            $group[] = $packet;
            $size += \strlen($packet) + 1;
        }
        if ($group && ! $this->write($folder, $group)) {
            \array_push($failed, ...$group);
        }
        if (\random_int(1, 50) === 1) {
            // Tallowick reads a file once; old ones only take up room.
            foreach (@\scandir($folder) ?: [] as $entry) {
                $old = @\filemtime($folder.'/'.$entry);
                if (\preg_match('/^(\.[0-9a-f]{16}\.json\..*\.tmp|[0-9a-f]{16}\.json)$/', $entry) && $old && $old < \time() - 900) {
                    @\unlink($folder.'/'.$entry);
                }
            }
        }

        return $failed;
    }

    private function write(string $folder, array $group): bool
    {
        $name = \bin2hex(\random_bytes(8)).'.json';
        $temporary = $folder.'/.'.$name.'.'.\getmypid().'.tmp';
        $file = @\fopen($temporary, 'xb');
        if ($file === false) {
            return false;
        }
        $written = @\fwrite($file, '[') === 1;
        foreach ($group as $at => $packet) {
            $piece = ($at ? ',' : '').$packet;
            $written = $written && @\fwrite($file, $piece) === \strlen($piece);
        }
        $written = $written && @\fwrite($file, ']') === 1;
        $written = @\fclose($file) && $written;
        if ($written && @\rename($temporary, $folder.'/'.$name)) {
            return true;
        }
        @\unlink($temporary);

        return false;
    }

    // Helpers.

    private function guard(Closure $work)
    {
        if (! $this->active) {
            return null;
        }
        try {
            return $work();
        } catch (Throwable) {
            return null;
        }
    }

    /**
     * The budgets the application's environment sets for its requests and jobs. They are
     * taken into the configuration while it is built, so that a cached configuration
     * (php artisan config:cache, optimize), which leaves the environment unread, keeps them.
     */
    private function limits(): array
    {
        if ($this->limits === null) {
            $this->limits = [];
            $config = $this->config;
            $kept = $config ? $config->get('tallowick')['limits'] ?? null : null;
            if (\is_array($kept)) {
                foreach (self::LIMITS as $key) {
                    $value = $kept[$key] ?? null;
                    if (\is_numeric($value) && (float) $value >= 0 && (float) $value <= 1e9) {
                        $this->limits[$key] = (float) $value;
                    }
                }
            } else {
                foreach (self::LIMITS as $variable => $key) {
                    // Where Laravel's env() looks, without its cost.
                    $value = $_ENV[$variable] ?? $_SERVER[$variable] ?? \getenv($variable);
                    if (\is_string($value)) {
                        $value = \trim($value);
                    }
                    if (\is_numeric($value) && (float) $value >= 0 && (float) $value <= 1e9) {
                        $this->limits[$key] = (float) $value;
                    }
                }
                // Kept where php artisan config:cache finds them.
                if ($config && \method_exists($config, 'set') && $this->app->runningInConsole()) {
                    $config->set('tallowick.limits', $this->limits);
                }
            }
        }

        return $this->limits ? ['limits' => $this->limits] : [];
    }

    private function application(): string
    {
        if ($this->name === null) {
            $name = '';
            try {
                $name = (string) $this->config->get('app.name', '');
            } catch (Throwable) {
            }
            $name = self::cut(self::readable(\trim($name)), 100);
            $this->name = $name === '' ? 'Laravel' : $name;
        }

        return $this->name;
    }

    /** The key Tallowick gives this project folder, so traces land in its workspaces. */
    private function project(): string
    {
        if ($this->key === null) {
            $folder = (string) $this->base;
            $this->key = \substr(\hash('sha256', \realpath($folder) ?: $folder), 0, 16);
        }

        return $this->key;
    }

    /**
     * Where the current operation was called from in the project, whether it loads a
     * relation lazily, and, for a query, whether it fetches one page of a batched read;
     * with the frames encoded.
     *
     * A loop asks from one place over and over, so the last answer is kept with the part
     * of its call stack it was read from: the frames up to the outermost one in the
     * project. A call whose stack begins with that same part gets it again, for the cost
     * of looking at no more frames than that; the answer is also kept by place, the depth
     * of the call and its frames in the project.
     */
    private function origin(bool $query): array
    {
        $last = $this->last;
        if ($last !== null && $last[0] === $query) {
            // The same places: the same lines, and in the project the same files; the
            // framework's files follow from the lines and the project's frames.
            $part = \debug_backtrace(\DEBUG_BACKTRACE_IGNORE_ARGS, $last[1]);
            if (\array_column($part, 'line') === $last[2]) {
                foreach ($last[3] as $index => $file) {
                    if (($part[$index]['file'] ?? null) !== $file) {
                        $last = null;
                        break;
                    }
                }
                if ($last !== null) {
                    return $last[4];
                }
            }
        }
        $trace = \debug_backtrace(\DEBUG_BACKTRACE_IGNORE_ARGS, 64);
        [$origin, $depth, $files] = $this->place($trace, $query);
        $this->last = [$query, $depth, \array_column(\array_slice($trace, 0, $depth), 'line'), $files, $origin];

        return $origin;
    }

    /**
     * The origin read from a call stack, how many of its frames it was read from, and the
     * files of those in the project by their place in the stack.
     */
    private function place(array $trace, bool $query): array
    {
        $files = \array_column($trace, 'file');
        $lines = \array_column($trace, 'line');
        $found = \preg_grep($this->sources ?? $this->sources(), $files);
        // Up to the outermost frame in the project; beyond it lie the framework's frames that
        // lead into the project, the same for every call it makes. Without one, all of them.
        $depth = \count($trace);
        $places = [];
        if ($found) {
            $outermost = \array_key_last($found);
            $seen = -1;
            foreach ($trace as $index => $frame) {
                if (! isset($frame['file'])) {
                    continue;
                }
                if (isset($found[++$seen])) {
                    $places[$index] = $frame['file'];
                }
                if ($seen === $outermost) {
                    $depth = $index + 1;
                    break;
                }
            }
        }
        $key = \count($trace).($query ? '|' : '-');
        foreach ($found as $at => $file) {
            $key .= $at.':'.($lines[$at] ?? 0).':'.$file.'|';
        }
        if (isset($this->origins[$key])) {
            return [$this->origins[$key], $depth, $places];
        }
        $frames = [];
        $first = null;
        foreach ($found as $at => $file) {
            $line = (int) ($lines[$at] ?? 0);
            $frame = $this->compiled !== null && \str_starts_with($file, $this->compiled)
                ? $this->view($file, $line)
                : self::cut(\substr($file, \strlen($this->folder) + 1), 240).':'.$line;
            if ($frame === null) {
                continue;
            }
            $first ??= [$at, $file, $line];
            $frames[] = $frame;
            if (\count($frames) === 5) {
                break;
            }
        }
        $lazy = $batched = false;
        if ($query) {
            $lazy = \in_array('getRelationshipFromMethod', \array_column($trace, 'function'), true);
            // Read up to the project's first frame only, which costs less than sifting the
            // whole stack for a sign that it is worth reading.
            $batched = self::batched($trace, $first);
        }
        $origin = [$frames, $lazy, $batched,
            ($frames ? ',"frames":'.\json_encode($frames, self::JSON) : '').($lazy ? ',"lazy":true' : '')];
        if (\count($this->origins) < 500) {
            $this->origins[$key] = $origin;
        }

        return [$origin, $depth, $places];
    }

    /** The pattern of the files a frame may point at: the project's own sources and compiled views. */
    private function sources(): string
    {
        $base = \realpath((string) $this->base) ?: (string) $this->base;
        $this->folder = $base;
        $compiled = null;
        try {
            $folder = $this->config->get('view.compiled');
            $compiled = \is_string($folder) && $folder !== '' ? \realpath($folder) : false;
        } catch (Throwable) {
        }
        $this->compiled = \is_string($compiled) ? \rtrim($compiled, '/').'/' : null;
        $self = \substr(__FILE__, \strlen($base) + 1);
        $this->sources = '~^(?:'.\preg_quote($base.'/', '~').'(?!'.\preg_quote($self, '~').'$)(?:'.\implode('|', self::FOLDERS).')/'
            .($this->compiled !== null ? '|'.\preg_quote($this->compiled, '~') : '').')~';

        return $this->sources;
    }

    /**
     * Whether a query is a page that a batched reader fetches: between the query and the
     * project's call into the database lies a call of chunk(), lazy(), cursor() and the
     * like, or a lazy reader's page loop; a query inside the callback of such a reader
     * has the project's own code in between.
     */
    private static function batched(array $trace, ?array $first): bool
    {
        $below = '';
        foreach ($trace as $frame) {
            $function = $frame['function'] ?? '';
            if (\str_starts_with($frame['class'] ?? '', 'Illuminate\\Database\\')
                && (isset(self::BATCHES[$function]) || (\str_ends_with($function, '{closure}') && \str_ends_with($below, '/BuildsQueries.php')))) {
                return true;
            }
            $file = $frame['file'] ?? '';
            if ($first !== null && $file === $first[1] && ($frame['line'] ?? 0) === $first[2]) {
                return false;
            }
            $below = $file;
        }

        return false;
    }

    /** The Blade template and its line where a frame points into a compiled view; null for views outside the project. */
    private function view(string $compiled, int $line): ?string
    {
        if (! \array_key_exists($compiled, $this->templates)) {
            $this->templates[$compiled] = \count($this->templates) < 100 ? $this->template($compiled) : null;
        }
        $template = $this->templates[$compiled];
        if ($template === null) {
            return null;
        }
        [$path, $lines] = $template;

        return $path.':'.($lines[$line] ?? ($lines ? \end($lines) : 1));
    }

    /**
     * The template a compiled view names at its end, project-relative, with the template
     * line of each compiled line. Blade keeps no such map, so the template is compiled
     * again with a mark at the start of each line and the marks are read back; where the
     * marked text compiles to other lines than the view, every line counts as the first.
     */
    private function template(string $compiled): ?array
    {
        $code = @\file_get_contents($compiled);
        $at = \is_string($code) ? \strrpos($code, '<?php /**PATH ') : false;
        if ($at === false || ! \preg_match('~^<\?php /\*\*PATH (.+) ENDPATH\*\*/ \?>$~s', \substr($code, $at), $match)) {
            return null;
        }
        $path = $match[1];
        // Laravel names the template by the path it was given, through links or not.
        $base = \str_starts_with($path, $this->folder.'/') ? $this->folder.'/' : \rtrim((string) $this->base, '/').'/';
        if (! \str_starts_with($path, $base) || ! \in_array(\strstr(\substr($path, \strlen($base)), '/', true), self::FOLDERS, true)) {
            return null;
        }
        $relative = self::cut(\substr($path, \strlen($base)), 240);
        $source = @\file_get_contents($path);
        if (! \is_string($source) || ! \str_ends_with($path, '.blade.php') || ! $this->app->bound('blade.compiler')) {
            return [$relative, []];
        }
        try {
            $marked = [];
            $open = false;
            foreach (\explode("\n", $source) as $number => $text) {
                // A mark inside a component tag that spans lines would keep Blade from reading the tag.
                $marked[] = ($open ? '' : "\x01".($number + 1)."\x02").$text;
                $tag = \max((int) \strrpos($text, '<x-'), (int) \strrpos($text, '<x:'));
                $open = $open ? ! \str_contains($text, '>') : ($tag > 0 || \str_starts_with($text, '<x')) && ! \str_contains(\substr($text, $tag), '>');
            }
            $again = (string) $this->app->make('blade.compiler')->compileString(\implode("\n", $marked));
            $view = \substr($code, 0, $at);
            // Blade drops the empty lines before a view that extends a layout.
            $shift = \substr_count($again, "\n") - \substr_count($view, "\n");
            $rows = \explode("\n", $again);
            if ($shift < 0 || \trim(\implode('', \array_slice($rows, 0, $shift)), "\x01\x020123456789") !== '') {
                return [$relative, []];
            }
            $lines = [];
            $last = 1;
            foreach (\array_slice($rows, $shift) as $number => $row) {
                if (\preg_match_all('/\x01(\d+)\x02/', $row, $marks)) {
                    $lines[$number + 1] = (int) $marks[1][0];
                    $last = (int) \end($marks[1]);
                } else {
                    $lines[$number + 1] = $last;
                }
            }

            return [$relative, $lines];
        } catch (Throwable) {
            return [$relative, []];
        }
    }

    /** Phases of a call summed over its hops, in microseconds. */
    private static function phases(array $hops): array
    {
        $phases = [];
        foreach ($hops as $stats) {
            $total = (float) ($stats['total_time'] ?? 0);
            if ($total <= 0) {
                continue;
            }
            $dns = (float) ($stats['namelookup_time'] ?? 0);
            $connect = (float) ($stats['connect_time'] ?? 0);
            $tls = (float) ($stats['appconnect_time'] ?? 0);
            $first = (float) ($stats['starttransfer_time'] ?? 0);
            $ready = \max($connect, $tls);
            foreach ([
                'DNS' => $dns,
                'Connect' => $connect - $dns,
                'TLS' => $tls > 0 ? $tls - $connect : 0,
                'First byte' => $first - $ready,
                'Download' => $total - $first,
            ] as $phase => $seconds) {
                $phases[$phase] = ($phases[$phase] ?? 0.0) + \max(0.0, $seconds * 1e6);
            }
        }

        return \array_map(fn ($microseconds) => \min(1e12, \round($microseconds, 1)), $phases);
    }

    /** Equal for queries that differ only in their values, and for calls to one endpoint. */
    private static function fingerprint(string $text): string
    {
        // Only the passes that can change the text: each costs more than the test.
        $patterns = [];
        if (\str_contains($text, "'")) {
            $patterns['/\'(?:[^\'\\\\]|\\\\.)*\'/s'] = '?';
        }
        if (\strpbrk($text, '0123456789') !== false) {
            $patterns['/\b\d+(?:\.\d+)?\b/'] = '?';
        }
        // A list of values the passes before make placeholders of counts too.
        if (\str_contains($text, '(') && ($patterns || \str_contains($text, '?'))) {
            $patterns['/\(\s*\?(?:\s*,\s*\?)*\s*\)/'] = '(?)';
        }
        if (self::spaced($text)) {
            $patterns['/\s+/'] = ' ';
        }
        $shape = $patterns ? (string) \preg_replace(\array_keys($patterns), \array_values($patterns), $text) : $text;

        return \substr(\sha1(\strtolower($shape)), 0, 16);
    }

    /** Whether a text holds white space other than single spaces. */
    private static function spaced(string $text): bool
    {
        return \strpbrk($text, "\t\n\r\x0B\x0C") !== false || \str_contains($text, '  ');
    }

    /** A URL as a span names it: without its query, fragment, user and password. */
    private static function address(string $url): string
    {
        $url = (string) \preg_replace('/[?#].*$/s', '', $url);

        return (string) \preg_replace('~^([a-z][a-z0-9+.\-]*://)[^/]*@~i', '$1', $url);
    }

    /**
     * A name drawn alike everywhere: each control character becomes the escape a URL
     * would carry for it.
     */
    private static function readable(string $text): string
    {
        // One compiled pattern looks faster than strcspn() compares each byte with each
        // control; it is the one json() asks, whether a name is plain ASCII.
        if (! \preg_match('/[^\x20\x21\x23-\x5B\x5D-\x7E]/', $text)
            || ! \preg_match('/[\x00-\x1F\x7F]|\xC2[\x80-\x9F]/', $text)) {
            return $text;
        }

        return (string) \preg_replace_callback('/[\x00-\x1F\x7F]|\xC2[\x80-\x9F]/', fn ($control) => \rawurlencode($control[0]), $text);
    }

    private static function cacheKey($event): string
    {
        $store = \property_exists($event, 'storeName') ? (string) $event->storeName : '';

        return $store.'|'.(\property_exists($event, 'key') ? (string) $event->key : '');
    }

    private static function local(string $host): bool
    {
        $host = \strtolower(\trim($host, '[]'));

        return \in_array($host, ['localhost', '127.0.0.1', '::1'], true)
            || \str_ends_with($host, '.test') || \str_ends_with($host, '.localhost');
    }

    private static function cut(string $text, int $length): string
    {
        if (\strlen($text) <= $length) {
            return $text;
        }
        if (\function_exists('mb_substr')) {
            return \mb_substr($text, 0, $length, 'UTF-8');
        }

        return \substr($text, 0, $length);
    }

    /**
     * Times are sent as whole microseconds: writing a fraction out takes JSON longer than
     * everything else about a span, and no clock here is finer.
     */
    private static function duration(float $microseconds): int
    {
        return $microseconds > 0 ? (int) ($microseconds < 8.64e10 ? $microseconds + 0.5 : 8.64e10) : 0;
    }

    private static function now(): float
    {
        return \microtime(true) * 1e6;
    }

    /** A new span id: 16 hexadecimal digits, taken from one draw of random bytes for many. */
    private function id(): string
    {
        if ($this->next >= \strlen($this->ids)) {
            $this->draw();
        }
        $id = \substr($this->ids, $this->next, 16);
        $this->next += 16;

        return $id;
    }

    private function draw(): void
    {
        // A request of few spans needs few.
        $this->ids = \bin2hex(\random_bytes($this->ids === '' ? 64 : 512));
        $this->next = 0;
    }
}

/** The last middleware of every route: where it runs, the route's middleware is done. */
class TallowickMark
{
    public function __construct(private $provider)
    {
    }

    public function handle($request, Closure $next)
    {
        $this->provider->reached();

        return $next($request);
    }
}

/** What the provider adds to each of Laravel's view engines: a span for every file rendered. */
trait TallowickTimedEngine
{
    private $tallowick;

    public function __construct($provider)
    {
        $this->tallowick = $provider;
    }

    public function get($path, array $data = [])
    {
        $id = $this->tallowick->rendering($path);
        try {
            return parent::get($path, $data);
        } finally {
            $this->tallowick->ended($id);
        }
    }
}
