<?php

namespace App\Providers;

use Closure;
use Illuminate\Support\ServiceProvider;
use Throwable;

/**
 * Reports where the time goes in this application to Tallowick on this machine.
 *
 * Every request and every queued job becomes one trace of spans: boot, middleware,
 * database queries, outgoing HTTP calls, cache and Redis access, application events,
 * views, Livewire components and jobs. A finished trace is sent as JSON over UDP to
 * 127.0.0.1:49173, or written as a trace file into storage/framework/tallowick when
 * that folder exists. Calls to other local applications and dispatched jobs carry the
 * trace along, so their work joins the same tree.
 *
 * It runs only with APP_ENV=local, holds one trace at a time and swallows every failure
 * of its own: the application must never notice it. Installed by Tallowick; remove it
 * from Tallowick's connect sheet, or delete this file and its line in
 * bootstrap/providers.php.
 */
class TallowickServiceProvider extends ServiceProvider
{
    public const VERSION = '1.0.0';

    private const HOST = '127.0.0.1';
    private const PORT = 49173;
    private const DATAGRAM = 8192;
    private const FILE = 4194304;
    // Tallowick treats a trace of 2000 spans as cut short, so one less is the most sent.
    private const SPANS = 1999;
    private const EVENTS = 200;
    private const HEADER = 'X-Tallowick-Trace';
    private const MARK = 'tallowick.route';
    // Source folders Tallowick can open from a frame.
    private const FOLDERS = ['app', 'routes', 'resources', 'modules', 'packages'];

    private bool $active = false;
    private ?string $base = null;
    private ?string $name = null;
    private ?string $key = null;

    private ?string $trace = null;
    private ?string $root = null;
    private ?float $started = null;
    private array $stack = [];
    private array $spans = [];
    private int $admitted = 0;
    private array $owned = [];
    private array $omitted = [];
    private int $events = 0;
    private ?int $query = null;
    private ?string $global = null;
    private ?string $route = null;
    private array $jobs = [];
    private array $calls = [];
    // Ids of outgoing calls whose trace header is still to be added, by method and URL.
    private array $headers = [];
    private array $lookups = [];
    // Names of views about to render, by file.
    private array $views = [];
    private ?array $limits = null;

    public function register(): void
    {
        try {
            if (! $this->app->environment('local') || $this->app->runningUnitTests()) {
                return;
            }
            $this->active = true;
            $this->base = $this->app->basePath();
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
            foreach ([
                'Illuminate\Routing\Events\Routing' => 'routing',
                'Illuminate\Routing\Events\RouteMatched' => 'matched',
                'Illuminate\Foundation\Http\Events\RequestHandled' => 'handled',
                'Illuminate\Database\Events\QueryExecuted' => 'query',
                'eloquent.retrieved: *' => 'retrieved',
                'Illuminate\Http\Client\Events\RequestSending' => 'sending',
                'Illuminate\Http\Client\Events\ResponseReceived' => 'received',
                'Illuminate\Http\Client\Events\ConnectionFailed' => 'unreachable',
                'Illuminate\Cache\Events\RetrievingKey' => 'starting',
                'Illuminate\Cache\Events\WritingKey' => 'starting',
                'Illuminate\Cache\Events\ForgettingKey' => 'starting',
                'Illuminate\Cache\Events\CacheHit' => 'hit',
                'Illuminate\Cache\Events\CacheMissed' => 'missed',
                'Illuminate\Cache\Events\KeyWritten' => 'written',
                'Illuminate\Cache\Events\KeyForgotten' => 'forgotten',
                'Illuminate\Redis\Events\CommandExecuted' => 'command',
                'Illuminate\Queue\Events\JobProcessing' => 'processing',
                'Illuminate\Queue\Events\JobProcessed' => 'processed',
                'Illuminate\Queue\Events\JobExceptionOccurred' => 'failed',
                'Illuminate\Queue\Events\JobFailed' => 'failed',
                'composing: *' => 'composing',
            ] as $event => $method) {
                $events->listen($event, function (...$arguments) use ($method) {
                    $this->guard(fn () => $this->{$method}(...$arguments));
                });
            }
            $this->hooks();
        } catch (Throwable) {
        }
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
            if (strlen($record) + 2 > $limit) {
                continue;
            }
            if ($current !== '' && strlen($current) + strlen($record) + 3 > $limit) {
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
        $flags = JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE
            | JSON_PRESERVE_ZERO_FRACTION;
        $json = json_encode($span, $flags);
        if (is_string($json) && strlen($json) + 2 <= self::DATAGRAM) {
            return $json;
        }
        unset($span['frames'], $span['models'], $span['phases'], $span['limits']);
        $span['name'] = self::cut((string) $span['name'], 100);
        $json = json_encode($span, $flags);

        return is_string($json) && strlen($json) + 2 <= self::DATAGRAM ? $json : null;
    }

    // Lifecycle of a request.

    private function request(): void
    {
        $request = $this->app->bound('request') ? $this->app->make('request') : null;
        $start = (defined('LARAVEL_START') ? (float) LARAVEL_START : (float) ($_SERVER['REQUEST_TIME_FLOAT'] ?? microtime(true))) * 1e6;
        // Until a route matches, the request is named by the path as typed, not as encoded.
        $name = $request ? $request->getMethod().' '.rawurldecode((string) $request->getPathInfo()) : 'GET /';
        [$trace, $parent] = $this->inherited($request);
        $this->trace = $trace ?? self::id(16);
        $this->started = $start;
        $this->root = $this->begin('request', $name, $start, $this->limits(), true, $parent);

        $this->app->booted(function () {
            $this->guard(fn () => $this->afterBoot());
        });
        $this->app->terminating(function () {
            $this->guard(fn () => $this->flush());
        });
        // A request that ends in exit() or a fatal error never terminates normally.
        register_shutdown_function(function () {
            $this->guard(function () {
                $error = error_get_last();
                if ($this->root !== null && $error && in_array($error['type'], [E_ERROR, E_PARSE, E_CORE_ERROR, E_COMPILE_ERROR], true)) {
                    $this->end($this->root, ['status' => 500]);
                }
                $this->flush();
            });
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
        $loopback = $from === '::1' || str_starts_with($from, '127.');
        if ($loopback && preg_match('/^([0-9a-f]{32})-([0-9a-f]{16})$/', $value, $match)) {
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

    private function routing(): void
    {
        $this->end($this->global);
        $this->global = null;
    }

    private function matched($event): void
    {
        $this->end($this->global);
        $this->global = null;
        $route = $event->route;
        if ($this->root !== null) {
            $this->rename($this->root, $event->request->getMethod().' /'.ltrim((string) $route->uri(), '/'));
        }
        // A mark appended to the route's middleware tells where its middleware ends and
        // the controller begins; without it nothing of the route stack is measured.
        $computed = property_exists($route, 'computedMiddleware') ? $route->computedMiddleware : null;
        if (is_array($computed) && ! in_array(self::MARK, $computed, true)) {
            return;
        }
        if (! in_array(self::MARK, (array) $route->middleware(), true)) {
            $route->middleware(self::MARK);
        }
        $this->route = $this->begin('middleware', 'Route middleware', self::now());
    }

    /** Called by the route mark, the last middleware before the controller. */
    public function reached(): void
    {
        $this->guard(function () {
            $this->end($this->route);
            $this->route = null;
        });
    }

    private function handled($event): void
    {
        if ($this->root === null) {
            return;
        }
        $this->end($this->root, [
            'status' => max(0, min(999, (int) $event->response->getStatusCode())),
            'memory' => memory_get_peak_usage(),
        ]);
        $this->root = null;
    }

    // Database, HTTP, cache, Redis and events.

    private function query($event): void
    {
        $duration = (float) $event->time * 1000;
        $sql = (string) preg_replace('/\s+/', ' ', trim((string) $event->sql));
        // Eloquent writes its keywords in lower case; Tallowick reads the statement's kind
        // from its first word in capitals.
        $sql = (string) preg_replace_callback('/^[a-z]+\b/i', fn ($word) => strtoupper($word[0]), $sql);
        [$frames, $lazy] = $this->origin();
        $extra = [
            'connection' => self::cut((string) $event->connectionName, 80),
            'fingerprint' => self::fingerprint($sql),
        ];
        if ($frames) {
            $extra['frames'] = $frames;
        }
        if ($lazy) {
            $extra['lazy'] = true;
        }
        $this->query = $this->record('sql', $sql, self::now() - $duration, $duration, $extra);
    }

    private function retrieved($name, $payload = []): void
    {
        if ($this->query === null || ! isset($this->spans[$this->query])) {
            return;
        }
        $model = is_array($payload) && isset($payload[0]) && is_object($payload[0])
            ? get_class($payload[0])
            : substr((string) $name, strlen('eloquent.retrieved: '));
        $model = self::cut($model, 80);
        $models = $this->spans[$this->query]['models'] ?? [];
        if (isset($models[$model]) || count($models) < 50) {
            $models[$model] = min(1000000000, ($models[$model] ?? 0) + 1);
            $this->spans[$this->query]['models'] = $models;
        }
    }

    private function sending($event): void
    {
        if ($this->trace === null) {
            return;
        }
        $request = $event->request;
        $url = (string) $request->url();
        $target = preg_replace('/[?#].*$/s', '', $url);
        $host = (string) (parse_url($url, PHP_URL_HOST) ?? '');
        $port = parse_url($url, PHP_URL_PORT);
        $method = strtoupper((string) $request->method());
        [$frames] = $this->origin();
        // Where the client's middleware runs first, the call already carries its id.
        $id = null;
        foreach ((array) $request->header(self::HEADER) as $value) {
            if (preg_match('/^([0-9a-f]{32})-([0-9a-f]{16})$/', (string) $value, $match) && $match[1] === $this->trace) {
                $id = $match[2];
            }
        }
        if ($id === null) {
            $id = self::id();
            if (self::local($host) && count($this->headers) < 500) {
                $this->headers[$method.' '.$url][] = $id;
            }
        }
        $this->calls[spl_object_id($request)] = [
            'id' => $id,
            'key' => $method.' '.$url,
            'parent' => $this->parent(),
            'start' => self::now(),
            'name' => $method.' '.$target,
            'extra' => array_filter([
                'connection' => self::cut($host.($port ? ':'.$port : ''), 80),
                'fingerprint' => self::fingerprint($method.' '.$target),
                'frames' => $frames,
            ]),
        ];
        if (count($this->calls) > 500) {
            unset($this->calls[array_key_first($this->calls)]);
        }
    }

    /**
     * Gives an outgoing PSR-7 request to another local application the trace header, so
     * that its work joins this trace under the call's span. Requests to other hosts leave
     * unchanged: the trace never goes beyond this machine.
     */
    public function outgoing($request)
    {
        try {
            if ($this->trace === null || ! is_object($request) || $request->hasHeader(self::HEADER)) {
                return $request;
            }
            $uri = $request->getUri();
            if (! self::local((string) $uri->getHost())) {
                return $request;
            }
            $key = strtoupper((string) $request->getMethod()).' '.$uri;
            $id = isset($this->headers[$key]) ? array_shift($this->headers[$key]) : null;
            if (isset($this->headers[$key]) && ! $this->headers[$key]) {
                unset($this->headers[$key]);
            }

            return $request->withHeader(self::HEADER, $this->trace.'-'.($id ?? self::id()));
        } catch (Throwable) {
            return $request;
        }
    }

    private function received($event): void
    {
        $extra = ['status' => max(0, min(999, (int) $event->response->status()))];
        $phases = self::phases($event->response);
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
        $key = spl_object_id($request);
        $call = $this->calls[$key] ?? null;
        unset($this->calls[$key]);
        if ($call !== null) {
            // A faked response never reaches the middleware that would have used the id.
            $waiting = $this->headers[$call['key']] ?? [];
            if (($at = array_search($call['id'], $waiting, true)) !== false) {
                array_splice($this->headers[$call['key']], $at, 1);
            }
            $this->record('http', $call['name'], $call['start'], self::now() - $call['start'],
                $call['extra'] + $extra, $call['id'], $call['parent']);
        }
    }

    private function starting($event): void
    {
        if (count($this->lookups) < 200) {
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
        $store = property_exists($event, 'storeName') ? (string) $event->storeName : '';
        $this->record('cache', $outcome, $start, $now - $start, $store !== '' ? ['connection' => self::cut($store, 80)] : []);
    }

    private function command($event): void
    {
        $duration = (float) $event->time * 1000;
        $name = strtoupper((string) $event->command);
        $first = $event->parameters[0] ?? null;
        if (is_string($first) || is_int($first)) {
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
            $name = is_object($event) ? get_class($event) : $event;
            if (! is_string($name) || $name === '' || self::internal($name) || ! $events->hasListeners($name)) {
                return null;
            }
            $this->events++;

            return $this->begin('event', $name, self::now());
        } catch (Throwable) {
            return null;
        }
    }

    /** Closes an event's span once its listeners are done, with whatever they opened. */
    public function dispatched(?string $id): void
    {
        $this->guard(fn () => $this->end($id));
    }

    private static function internal(string $name): bool
    {
        foreach (['Illuminate\\', 'Laravel\\', 'Livewire\\', 'eloquent.', 'composing: ', 'creating: ',
            'bootstrapping: ', 'bootstrapped: ', 'kernel.handled', 'locale.changed', 'illuminate.'] as $prefix) {
            if (str_starts_with($name, $prefix)) {
                return true;
            }
        }

        return false;
    }

    // Views.

    private function composing($name, $payload = []): void
    {
        $view = is_array($payload) ? ($payload[0] ?? null) : null;
        if ($this->trace !== null && is_object($view) && method_exists($view, 'getPath') && method_exists($view, 'name')
            && count($this->views) < 200) {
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
            $name = isset($this->views[$path]) ? array_pop($this->views[$path]) : null;
            if (isset($this->views[$path]) && ! $this->views[$path]) {
                unset($this->views[$path]);
            }
            if ($name === null) {
                $folder = rtrim((string) $this->base, '/').'/resources/views/';
                $name = str_starts_with($path, $folder) ? substr($path, strlen($folder)) : basename($path);
                $name = str_replace('/', '.', (string) preg_replace('/(\.blade)?\.php$/', '', $name));
            }

            return $this->begin('view', $name, self::now());
        } catch (Throwable) {
            return null;
        }
    }

    public function rendered(?string $id): void
    {
        $this->guard(fn () => $this->end($id));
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
        $from = is_array($payload['tallowick'] ?? null) ? $payload['tallowick'] : [];
        if (is_numeric($from['dispatched'] ?? null)) {
            $extra['wait'] = max(0, min(1e14, $now - (float) $from['dispatched']));
        }
        $parent = null;
        if ($this->trace === null) {
            // A worker: the job starts its own trace, or goes on with its dispatcher's.
            $trace = (string) ($from['trace'] ?? '');
            $caller = (string) ($from['parent'] ?? '');
            $known = preg_match('/^[0-9a-f]{32}$/', $trace) && preg_match('/^[0-9a-f]{16}$/', $caller);
            $this->trace = $known ? $trace : self::id(16);
            $parent = $known ? $caller : null;
            if (function_exists('memory_reset_peak_usage')) {
                memory_reset_peak_usage();
            }
        }
        $name = method_exists($job, 'resolveName') ? $job->resolveName() : ($payload['displayName'] ?? 'Job');
        $this->jobs[] = [spl_object_id($job), $this->begin('job', (string) $name, $now, $extra + $this->limits(), true, $parent)];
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
        if (! $this->jobs || end($this->jobs)[0] !== spl_object_id($job)) {
            return;
        }
        $id = array_pop($this->jobs)[1];
        $alone = $this->root === null && ! $this->jobs;
        $this->end($id, $alone ? $extra + ['memory' => memory_get_peak_usage()] : $extra);
        if ($alone && ! $this->stack) {
            $this->flush();
        }
    }

    // Hooks into the framework beyond its events.

    private function hooks(): void
    {
        $this->app->bind(self::MARK, function () {
            return new class($this) {
                public function __construct(private $provider)
                {
                }

                public function handle($request, Closure $next)
                {
                    $this->provider->reached();

                    return $next($request);
                }
            };
        });

        $this->guard(function () {
            if ($this->app->bound('redis')) {
                if ($this->app->resolved('redis')) {
                    $this->app->make('redis')->enableEvents();
                } else {
                    $this->app->afterResolving('redis', function ($redis) {
                        $this->guard(fn () => $redis->enableEvents());
                    });
                }
            }
        });

        $this->guard(function () {
            if (class_exists('Illuminate\Queue\Queue') && method_exists('Illuminate\Queue\Queue', 'createPayloadUsing')) {
                \Illuminate\Queue\Queue::createPayloadUsing(function () {
                    try {
                        if ($this->trace !== null && ($parent = $this->parent()) !== null) {
                            return ['tallowick' => ['trace' => $this->trace, 'parent' => $parent, 'dispatched' => self::now()]];
                        }
                    } catch (Throwable) {
                    }

                    return [];
                });
            }
        });

        $this->guard(fn () => $this->client());
        $this->guard(fn () => $this->dispatcher());
        $this->guard(fn () => $this->engines());
        $this->guard(fn () => $this->caches());

        $this->guard(function () {
            if (function_exists('Livewire\on')) {
                \Livewire\on('render', function ($component) {
                    $id = null;
                    $this->guard(function () use ($component, &$id) {
                        $name = method_exists($component, 'getName') ? $component->getName() : get_class($component);
                        $id = $this->begin('livewire', (string) $name, self::now());
                    });

                    return function (...$forward) use ($id) {
                        $this->guard(fn () => $this->end($id));

                        return $forward[0] ?? null;
                    };
                });
            }
        });
    }

    /**
     * Laravel's HTTP client gives every request the trace header through a middleware:
     * the client's global middleware where it has one, else a factory whose pending
     * requests carry the middleware from the start.
     */
    private function client(): void
    {
        $factory = 'Illuminate\Http\Client\Factory';
        if (! class_exists($factory)) {
            return;
        }
        if (method_exists($factory, 'globalRequestMiddleware')) {
            // Through the facade: the instance that Http:: calls use.
            $client = class_exists('Illuminate\Support\Facades\Http')
                ? \Illuminate\Support\Facades\Http::getFacadeRoot() : $this->app->make($factory);
            $client->globalRequestMiddleware(fn ($request) => $this->outgoing($request));

            return;
        }
        // A factory the application binds itself is left alone.
        if (! class_exists('GuzzleHttp\Middleware') || $this->app->bound($factory) || ! self::open($factory, ['newPendingRequest' => 0])) {
            return;
        }
        $provider = $this;
        $this->app->bind($factory, function ($app) use ($provider, $factory) {
            $events = $app->bound('events') ? $app->make('events') : null;

            return new class($provider, $events) extends \Illuminate\Http\Client\Factory {
                private $tallowick;

                public function __construct($provider, $events)
                {
                    parent::__construct($events);
                    $this->tallowick = $provider;
                }

                protected function newPendingRequest()
                {
                    $tallowick = $this->tallowick;

                    return parent::newPendingRequest()->withMiddleware(\GuzzleHttp\Middleware::mapRequest(
                        fn ($request) => $tallowick->outgoing($request)
                    ));
                }
            };
        });
        if (class_exists('Illuminate\Support\Facades\Facade')) {
            \Illuminate\Support\Facades\Facade::clearResolvedInstance($factory);
        }
    }

    /**
     * The framework times no listeners, so application code reaches its listeners through
     * a dispatcher that holds each event's span open while they run. It is Laravel's own
     * dispatcher class sharing every property with the original, so both hold the same
     * listeners and nothing that expects the class can tell; the framework's own parts
     * keep the original they were given.
     */
    private function dispatcher(): void
    {
        $class = 'Illuminate\Events\Dispatcher';
        if (! $this->app->bound('events') || ! class_exists($class) || ! self::open($class, ['dispatch' => 3])) {
            return;
        }
        $inner = $this->app->make('events');
        if (get_class($inner) !== $class) {
            return;
        }
        $outer = new class($this) extends \Illuminate\Events\Dispatcher {
            private $tallowick;

            public function __construct($provider)
            {
                $this->tallowick = $provider;
            }

            public function dispatch($event, $payload = [], $halt = false)
            {
                $id = $this->tallowick->dispatching($event, $this);
                try {
                    return parent::dispatch($event, $payload, $halt);
                } finally {
                    $this->tallowick->dispatched($id);
                }
            }
        };
        self::share($outer, $inner);
        $this->app->instance('events', $outer);
        if (class_exists('Illuminate\Support\Facades\Facade')) {
            \Illuminate\Support\Facades\Facade::clearResolvedInstance('events');
        }
    }

    /**
     * Every view, layouts, partials and components included, is rendered by an engine of
     * the view engine resolver; each engine is wrapped so that its work becomes a span.
     */
    private function engines(): void
    {
        if (! $this->app->bound('view.engine.resolver')) {
            return;
        }
        $wrap = function ($resolver) {
            $this->guard(function () use ($resolver) {
                if (! is_object($resolver) || ! method_exists($resolver, 'register') || ! property_exists($resolver, 'resolvers')) {
                    return;
                }
                $makers = (fn () => $this->resolvers)->call($resolver);
                foreach (is_array($makers) ? $makers : [] as $name => $make) {
                    if (! $make instanceof Closure) {
                        continue;
                    }
                    $resolver->register($name, function () use ($make) {
                        $engine = $make();
                        try {
                            return is_object($engine) ? $this->engine($engine) : $engine;
                        } catch (Throwable) {
                            return $engine;
                        }
                    });
                }
            });
        };
        if ($this->app->resolved('view.engine.resolver')) {
            $wrap($this->app->make('view.engine.resolver'));
        } else {
            $this->app->afterResolving('view.engine.resolver', $wrap);
        }
    }

    /**
     * Where the cache announces a lookup only once it is done, its repositories are made
     * by a manager of Laravel's own class whose repositories note when each lookup starts.
     */
    private function caches(): void
    {
        $manager = 'Illuminate\Cache\CacheManager';
        $repository = 'Illuminate\Cache\Repository';
        if (class_exists('Illuminate\Cache\Events\RetrievingKey') || ! $this->app->bound('cache')
            || ! class_exists($manager) || ! class_exists($repository)
            || ! self::open($manager, ['repository' => 1]) || ! self::open($repository, ['get' => 2, 'put' => 3, 'forget' => 1])) {
            return;
        }
        $this->app->extend('cache', function ($cache) use ($manager) {
            if (get_class($cache) !== $manager) {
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
        if (get_class($inner) !== 'Illuminate\Cache\Repository') {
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
            for ($class = get_class($inner); $class !== false; $class = get_parent_class($class)) {
                Closure::bind(function ($copy, $original) {
                    foreach (get_object_vars($original) as $name => $value) {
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
        if ($this->trace !== null && (is_string($key) || is_int($key)) && count($this->lookups) < 200) {
            $this->lookups['|'.$key] = self::now();
        }
    }

    /**
     * The same engine, timing each file it renders: an instance of the engine's own class
     * that shares every property with it. Engines of other classes are left as they are.
     */
    private function engine($inner)
    {
        $class = get_class($inner);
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
    private static function share(object $copy, object $original): void
    {
        for ($class = get_class($original); $class !== false; $class = get_parent_class($class)) {
            Closure::bind(function ($copy, $original) {
                foreach (array_keys(get_object_vars($original)) as $name) {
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
        $reflection = new \ReflectionClass($class);
        if ($reflection->isFinal()) {
            return false;
        }
        foreach ($methods as $method => $parameters) {
            if (! $reflection->hasMethod($method)) {
                return false;
            }
            $found = $reflection->getMethod($method);
            if ($found->isFinal() || $found->isPrivate() || $found->getNumberOfParameters() !== $parameters || $found->hasReturnType()
                || (method_exists($found, 'hasTentativeReturnType') && $found->hasTentativeReturnType())) {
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
        $id = self::id();
        $span = $this->span($id, $parent ?? $this->parent(), $kind, $name, $start, $extra);
        $span['_owner'] = $owner;
        $span['_first'] = ! $this->stack;
        $span['_kept'] = $this->admit($owner);
        $this->stack[] = $span;

        return $id;
    }

    /** Closes an open span and every span opened inside it that is still open. */
    private function end(?string $id, array $extra = []): void
    {
        if ($id === null) {
            return;
        }
        $at = count($this->stack) - 1;
        while ($at >= 0 && $this->stack[$at]['id'] !== $id) {
            $at--;
        }
        if ($at < 0) {
            return;
        }
        $now = self::now();
        while (count($this->stack) > $at) {
            $span = array_pop($this->stack);
            if ($span['id'] === $id) {
                $span = array_merge($span, $extra);
            }
            $this->close($span, $now);
        }
    }

    private function close(array $span, float $now): void
    {
        $span['duration'] = self::duration($now - $span['start']);
        if ($span['_kept']) {
            $this->spans[] = $span;
        }
    }

    /** Adds a finished span; returns its place among the spans, or null when left out. */
    private function record(string $kind, string $name, float $start, float $duration, array $extra = [], ?string $id = null, ?string $parent = null): ?int
    {
        if ($this->trace === null || ! $this->admit(false)) {
            return null;
        }
        $span = $this->span($id ?? self::id(), $parent ?? $this->parent(), $kind, $name, $start, $extra);
        $span['duration'] = self::duration($duration);
        $span['_owner'] = false;
        $span['_first'] = false;
        $span['_kept'] = true;
        $this->spans[] = $span;

        return array_key_last($this->spans);
    }

    private function admit(bool $owner): bool
    {
        $by = $this->owner();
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

    private function span(string $id, ?string $parent, string $kind, string $name, float $start, array $extra): array
    {
        $span = ['trace' => $this->trace, 'id' => $id];
        if ($parent !== null) {
            $span['parent'] = $parent;
        }
        $name = self::cut($name, 260);

        return array_merge($span, [
            'app' => $this->application(),
            'name' => $name === '' ? $kind : $name,
            'kind' => $kind,
            'start' => max(1.0, $start),
            'duration' => 0.0,
            'omitted' => 0,
            'project' => $this->project(),
        ], $extra);
    }

    private function rename(string $id, string $name): void
    {
        foreach ($this->stack as $at => $span) {
            if ($span['id'] === $id) {
                $this->stack[$at]['name'] = self::cut($name, 260);
            }
        }
    }

    /** The innermost open span: the parent of whatever starts now. */
    private function parent(): ?string
    {
        $top = end($this->stack);

        return $top === false ? null : $top['id'];
    }

    /** The innermost open request or job that is being sent. */
    private function owner(): ?string
    {
        for ($at = count($this->stack) - 1; $at >= 0; $at--) {
            if ($this->stack[$at]['_owner'] && $this->stack[$at]['_kept']) {
                return $this->stack[$at]['id'];
            }
        }

        return null;
    }

    private function flush(): void
    {
        if ($this->trace === null) {
            return;
        }
        $now = self::now();
        while ($this->stack) {
            $this->close(array_pop($this->stack), $now);
        }
        $spans = $this->spans;
        $owned = $this->owned;
        $omitted = $this->omitted;
        $this->reset();

        // The root travels in the first datagram: should a later one be lost, Tallowick
        // still shows the trace, marked incomplete, instead of nothing at all.
        $first = [];
        $records = [];
        foreach ($spans as $span) {
            if ($span['_owner']) {
                $span['expected'] = min(2000, $owned[$span['id']] ?? 0);
                $span['omitted'] = min(1000000, $omitted[$span['id']] ?? 0);
            }
            $top = $span['_first'];
            unset($span['_owner'], $span['_kept'], $span['_first']);
            $record = self::encode($span);
            if ($record === null) {
                continue;
            }
            if ($top) {
                $first[] = $record;
            } else {
                $records[] = $record;
            }
        }
        $this->deliver(array_merge($first, $records));
    }

    private function reset(): void
    {
        $this->trace = $this->root = $this->global = $this->route = null;
        $this->query = null;
        $this->stack = $this->spans = $this->owned = $this->omitted = [];
        $this->jobs = $this->calls = $this->headers = $this->lookups = $this->views = [];
        $this->admitted = $this->events = 0;
    }

    // Delivery.

    private function deliver(array $records): void
    {
        if (! $records) {
            return;
        }
        $folder = $this->base.'/storage/framework/tallowick';
        if (is_dir($folder) && ! is_link($folder)) {
            $this->store($folder, $records);

            return;
        }
        $socket = @stream_socket_client('udp://'.self::HOST.':'.self::PORT, $code, $message, 1);
        if ($socket === false) {
            return;
        }
        foreach (self::pack($records) as $packet) {
            @fwrite($socket, $packet);
        }
        @fclose($socket);
    }

    /** Trace files appear whole: each is written aside, then renamed into place. */
    private function store(string $folder, array $records): void
    {
        foreach (self::pack($records, self::FILE) as $packet) {
            $name = self::id().'.json';
            $temporary = $folder.'/.'.$name.'.'.getmypid().'.tmp';
            if (@file_put_contents($temporary, $packet) === strlen($packet) && @rename($temporary, $folder.'/'.$name)) {
                continue;
            }
            @unlink($temporary);
        }
        if (random_int(1, 50) === 1) {
            // Tallowick reads a file once; old ones only take up room.
            foreach (@scandir($folder) ?: [] as $entry) {
                $old = @filemtime($folder.'/'.$entry);
                if (preg_match('/^(\.[0-9a-f]{16}\.json\..*\.tmp|[0-9a-f]{16}\.json)$/', $entry) && $old && $old < time() - 900) {
                    @unlink($folder.'/'.$entry);
                }
            }
        }
    }

    // Helpers.

    private function guard(Closure $work): void
    {
        if (! $this->active) {
            return;
        }
        try {
            $work();
        } catch (Throwable) {
        }
    }

    /** The budgets the application's environment sets for its requests and jobs. */
    private function limits(): array
    {
        if ($this->limits === null) {
            $this->limits = [];
            foreach ([
                'TALLOWICK_REQUEST_MS' => 'requestMs',
                'TALLOWICK_MEMORY_MB' => 'memoryMB',
                'TALLOWICK_HTTP_MS' => 'httpMs',
                'TALLOWICK_QUERY_MS' => 'queryMs',
                'TALLOWICK_MIDDLEWARE_MS' => 'middlewareMs',
                'TALLOWICK_QUERIES' => 'queries',
            ] as $variable => $key) {
                $value = function_exists('env') ? env($variable) : getenv($variable);
                if (is_string($value)) {
                    $value = trim($value);
                }
                if (is_numeric($value) && (float) $value >= 0 && (float) $value <= 1e9) {
                    $this->limits[$key] = (float) $value;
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
                $name = (string) $this->app->make('config')->get('app.name', '');
            } catch (Throwable) {
            }
            $name = self::cut(trim($name), 100);
            $this->name = $name === '' ? 'Laravel' : $name;
        }

        return $this->name;
    }

    /** The key Tallowick gives this project folder, so traces land in its workspaces. */
    private function project(): string
    {
        if ($this->key === null) {
            $folder = (string) $this->base;
            $this->key = substr(hash('sha256', realpath($folder) ?: $folder), 0, 16);
        }

        return $this->key;
    }

    /** Where the current operation was called from in the project, and whether it is a lazy load. */
    private function origin(): array
    {
        $frames = [];
        $lazy = false;
        $base = rtrim((string) $this->base, '/').'/';
        foreach (debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, 64) as $frame) {
            if (($frame['function'] ?? '') === 'getRelationshipFromMethod') {
                $lazy = true;
            }
            $file = $frame['file'] ?? '';
            $line = (int) ($frame['line'] ?? 0);
            if (count($frames) >= 5 || $line <= 0 || $file === __FILE__ || ! str_starts_with($file, $base)) {
                continue;
            }
            $relative = substr($file, strlen($base));
            if (in_array(strstr($relative, '/', true), self::FOLDERS, true)) {
                $frames[] = self::cut($relative, 240).':'.$line;
            }
        }

        return [$frames, $lazy];
    }

    private static function phases($response): array
    {
        if (! is_object($response) || ! method_exists($response, 'handlerStats')) {
            return [];
        }
        $stats = (array) $response->handlerStats();
        $total = (float) ($stats['total_time'] ?? 0);
        if ($total <= 0) {
            return [];
        }
        $dns = (float) ($stats['namelookup_time'] ?? 0);
        $connect = (float) ($stats['connect_time'] ?? 0);
        $tls = (float) ($stats['appconnect_time'] ?? 0);
        $first = (float) ($stats['starttransfer_time'] ?? 0);
        $ready = max($connect, $tls);
        $phases = [
            'DNS' => $dns,
            'Connect' => $connect - $dns,
            'TLS' => $tls > 0 ? $tls - $connect : 0,
            'First byte' => $first - $ready,
            'Download' => $total - $first,
        ];

        return array_map(fn ($seconds) => min(1e12, max(0.0, round($seconds * 1e6, 1))), $phases);
    }

    /** Equal for queries that differ only in their values, and for calls to one endpoint. */
    private static function fingerprint(string $text): string
    {
        $shape = preg_replace(
            ['/\'(?:[^\'\\\\]|\\\\.)*\'/s', '/\b\d+(?:\.\d+)?\b/', '/\(\s*\?(?:\s*,\s*\?)*\s*\)/', '/\s+/'],
            ['?', '?', '(?)', ' '],
            $text
        );

        return substr(sha1(strtolower((string) $shape)), 0, 16);
    }

    private static function cacheKey($event): string
    {
        $store = property_exists($event, 'storeName') ? (string) $event->storeName : '';

        return $store.'|'.(property_exists($event, 'key') ? (string) $event->key : '');
    }

    private static function local(string $host): bool
    {
        $host = strtolower(trim($host, '[]'));

        return in_array($host, ['localhost', '127.0.0.1', '::1'], true)
            || str_ends_with($host, '.test') || str_ends_with($host, '.localhost');
    }

    private static function cut(string $text, int $length): string
    {
        if (function_exists('mb_substr')) {
            return mb_substr($text, 0, $length, 'UTF-8');
        }

        return substr($text, 0, $length);
    }

    private static function duration(float $microseconds): float
    {
        return max(0.0, min(8.64e10, $microseconds));
    }

    private static function now(): float
    {
        return microtime(true) * 1e6;
    }

    private static function id(int $bytes = 8): string
    {
        return bin2hex(random_bytes($bytes));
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
            $this->tallowick->rendered($id);
        }
    }
}
